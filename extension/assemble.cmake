# Writes one form of the extension: the shared chord source inside a form's
# head and entry point, and its metadata.json naming the versions it serves.
#   -DFORM=<form .in> -DCHORD=<chord.js> -DMETADATA=<metadata.json.in> -DOUT=<dir>
#   -DSHELL_VERSIONS="43;44" -DTAVIK_EXTENSION_UUID=... -DTAVIK_HOMEPAGE=...
file(READ ${CHORD} CHORD_SOURCE)
string(REGEX REPLACE "\n$" "" CHORD_SOURCE "${CHORD_SOURCE}")
configure_file(${FORM} ${OUT}/extension.js @ONLY)
list(TRANSFORM SHELL_VERSIONS REPLACE "(.+)" "\"\\1\"")
list(JOIN SHELL_VERSIONS ", " SHELL_VERSIONS)
configure_file(${METADATA} ${OUT}/metadata.json @ONLY)
