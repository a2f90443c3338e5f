# The Windows build (preset `windows`, MinGW-w64): what it takes from the build
# machine's Debian, which has no Windows build of these, and how its tests run.

# Under Wine, in a prefix of this build tree. Tests are listed when ctest runs,
# not when their program is linked; the build makes the prefix once (a few
# seconds), so that listing them never waits for it.
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/cmake/wine-run ${CMAKE_BINARY_DIR}/wine)
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
if(TAVIK_TESTS)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/wine/.made
    COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR}
    COMMENT "Making the Wine prefix the tests run in"
    VERBATIM)
  add_custom_target(wine_prefix ALL DEPENDS ${CMAKE_BINARY_DIR}/wine/.made)
endif()

# nlohmann/json and Brotli's API are plain headers: each folder is borrowed
# from /usr/include alone, since the rest there is glibc's and must not be seen.
function(tavik_borrow_headers target folder package)
  set(dir ${CMAKE_BINARY_DIR}/borrowed/${folder})
  if(NOT EXISTS /usr/include/${folder})
    message(FATAL_ERROR "/usr/include/${folder} is missing (Debian package ${package}; scripts/setup installs it)")
  endif()
  file(MAKE_DIRECTORY ${dir})
  file(CREATE_LINK /usr/include/${folder} ${dir}/${folder} SYMBOLIC)
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${dir})
endfunction()
tavik_borrow_headers(nlohmann_json::nlohmann_json nlohmann nlohmann-json3-dev)
# Headers only: Debian has neither a Windows libbrotlidec nor its source, so
# the serving rules compile here but nothing that decodes an asset links.
tavik_borrow_headers(tavik_brotli_headers brotli libbrotli-dev)

find_package(Threads REQUIRED)

# GoogleTest from the source Debian ships (libgtest-dev), built by this
# build's compiler, without our warning flags: its code is not ours to fix.
# It names its targets GTest::gtest and GTest::gtest_main itself.
if(TAVIK_TESTS)
  set(TAVIK_GOOGLETEST_SOURCE /usr/src/googletest)
  if(NOT EXISTS ${TAVIK_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "${TAVIK_GOOGLETEST_SOURCE} is missing (Debian package googletest; scripts/setup installs it)")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "GoogleTest's mocks: not used")
  set(INSTALL_GTEST OFF CACHE BOOL "GoogleTest is not installed")
  get_directory_property(tavik_options COMPILE_OPTIONS)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
  add_subdirectory(${TAVIK_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${tavik_options}")
endif()
