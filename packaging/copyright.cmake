cmake_minimum_required(VERSION 3.25)
# Writes the Debian copyright file: the head (HEAD) and, for each npm package
# whose code or fonts the build compiles into the executable, its copyright
# lines and its license text taken from the installed package in UI_DIR.
# cmake -DUI_DIR=... -DHEAD=... -DOUT=... -P copyright.cmake
set(bundled react react-dom scheduler
    @fontsource-variable/inter @fontsource-variable/newsreader @fontsource-variable/jetbrains-mono)

file(READ ${HEAD} text)
set(licenses "")
foreach(name IN LISTS bundled)
  set(dir ${UI_DIR}/node_modules/${name})
  if(NOT EXISTS ${dir}/package.json OR NOT EXISTS ${dir}/LICENSE)
    message(FATAL_ERROR "copyright: ${dir} has no package.json or LICENSE (run scripts/setup)")
  endif()
  file(READ ${dir}/package.json manifest)
  string(JSON license GET "${manifest}" license)
  string(JSON version GET "${manifest}" version)
  file(READ ${dir}/LICENSE license_text)
  string(REGEX MATCHALL "(^|\n)Copyright +(\\(c\\) |[0-9])[^\n]*" holders "${license_text}")
  list(TRANSFORM holders STRIP)
  # The font licenses repeat the line for each file ("... Inter-Italic[wght].ttf: Copyright ...").
  list(TRANSFORM holders REPLACE " [^ ]+\\.ttf:.*" "")
  list(REMOVE_DUPLICATES holders)
  if(NOT holders)
    set(holders "the ${name} authors")
  endif()
  list(TRANSFORM holders REPLACE "^Copyright *(\\(c\\))? *" "")
  string(JOIN "\n " holders_text ${holders})
  string(APPEND text "\nFiles: ui/node_modules/${name}/*\nComment: ${name} ${version}\n"
                     "Copyright: ${holders_text}\nLicense: ${license}\n")
  if(NOT license IN_LIST licenses)
    list(APPEND licenses ${license})
    # A license paragraph: every line indented by one space, blank lines as " .".
    string(STRIP "${license_text}" body)
    string(REPLACE "\t" "    " body "${body}")
    string(REGEX REPLACE "\n[ ]*\n" "\n.\n" body "${body}")
    string(REGEX REPLACE "\n[ ]*\n" "\n.\n" body "${body}")
    string(REPLACE "\n" "\n " body "${body}")
    set(text_${license} "\nLicense: ${license}\n ${body}\n")
  endif()
endforeach()
foreach(license IN LISTS licenses)
  string(APPEND text "${text_${license}}")
endforeach()
file(WRITE ${OUT} "${text}")
