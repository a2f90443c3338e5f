# The build-time programs of a cross build (the asset packer, the icon
# drawer) must run on the build machine: a native build of this same source
# tree, tools only (TAVIK_TOOLS_ONLY: nothing but these two), builds them in
# <build>/build-tools on every build, and the cross build imports them from there.
include(ExternalProject)
set(TAVIK_BUILD_TOOLS_DIR ${CMAKE_BINARY_DIR}/build-tools)
set(TAVIK_BUILD_TOOLS pack_assets draw_icon)
list(TRANSFORM TAVIK_BUILD_TOOLS PREPEND ${TAVIK_BUILD_TOOLS_DIR}/tools/ OUTPUT_VARIABLE tavik_build_tool_files)
ExternalProject_Add(tavik_build_tools
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${TAVIK_BUILD_TOOLS_DIR}
  CMAKE_ARGS -DTAVIK_TOOLS_ONLY=ON -DTAVIK_TESTS=OFF -DCMAKE_BUILD_TYPE=Release
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${tavik_build_tool_files})
foreach(tool ${TAVIK_BUILD_TOOLS})
  add_executable(${tool} IMPORTED GLOBAL)
  set_target_properties(${tool} PROPERTIES IMPORTED_LOCATION ${TAVIK_BUILD_TOOLS_DIR}/tools/${tool})
endforeach()
