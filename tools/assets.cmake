# tavik_add_asset_set(<target> DIST <folder> SYMBOL <ns::function>
#                     [DEPENDS <files>...] [GLOB])
#
# Packs every file of <folder> into a static library <target> that defines
# `const tavik::AssetSet& <ns::function>()` (see tools/include/tavik/asset_set.hpp).
# DEPENDS lists what must be up to date before packing; GLOB adds the folder's
# own files (for folders that exist at configure time). The manifest
# (sizes and hashes, JSON) lands at <binary dir>/<target>/<function>.manifest.json
# and is recorded in the target's TAVIK_MANIFEST property; the packed folder
# in TAVIK_DIST.
function(tavik_add_asset_set target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "GLOB" "DIST;SYMBOL" "DEPENDS")
  if(NOT ARG_DIST OR NOT ARG_SYMBOL)
    message(FATAL_ERROR "tavik_add_asset_set(${target}): DIST and SYMBOL are required")
  endif()
  string(REGEX REPLACE "^.*::" "" name "${ARG_SYMBOL}")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target})
  set(depends ${ARG_DEPENDS})
  if(ARG_GLOB)
    file(GLOB_RECURSE dist_files CONFIGURE_DEPENDS ${ARG_DIST}/*)
    list(APPEND depends ${dist_files})
  endif()

  add_custom_command(
    OUTPUT ${out}/${name}.cpp ${out}/${name}.gperf ${out}/${name}.manifest.json
    COMMAND pack_assets --dist ${ARG_DIST} --out ${out} --name ${name} --symbol ${ARG_SYMBOL}
    DEPENDS pack_assets ${depends}
    COMMENT "Packing ${ARG_DIST} into ${target}"
    VERBATIM)
  # -m: search a little harder for a small table; the output is still a perfect hash.
  add_custom_command(
    OUTPUT ${out}/${name}_lookup.inc
    COMMAND ${GPERF_EXECUTABLE} -m 10 --output-file=${out}/${name}_lookup.inc ${out}/${name}.gperf
    DEPENDS ${out}/${name}.gperf
    COMMENT "Generating the perfect-hash lookup of ${target}"
    VERBATIM)

  add_library(${target} STATIC ${out}/${name}.cpp ${out}/${name}_lookup.inc)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/tools/include PRIVATE ${out})
  set_target_properties(${target} PROPERTIES
    TAVIK_MANIFEST ${out}/${name}.manifest.json
    TAVIK_DIST ${ARG_DIST})
endfunction()
