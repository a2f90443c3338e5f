# The names the host and the pages share (contract/constants.json), for the C++ side.
#
# tavik_contract_header(<json> <header> <version>) writes <header> from the names in <json> and
# <version>; a changed <json> configures again. Included from the top-level CMakeLists.txt, this
# file writes tavik/contract.hpp from constants.json and PROJECT_VERSION and puts it on the include
# path of every target.
function(tavik_contract_header json header version)
  file(READ ${json} text)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${json})
  foreach(entry
      "CIRCLE_READY;circle_events;ready" "CIRCLE_CLICK;circle_events;click" "CIRCLE_STATE;circle_events;state"
      "WINDOW_MARK_ATTRIBUTE;window_mark;attribute" "WINDOW_MARK_CIRCLE;window_mark;circle")
    list(POP_FRONT entry name)
    string(JSON value ERROR_VARIABLE error GET "${text}" ${entry})
    if(error)
      message(FATAL_ERROR "${json}: ${error}")
    endif()
    # Plain values need no escaping in a C++ literal, a JavaScript string or an HTML attribute.
    if(NOT value MATCHES "^[A-Za-z0-9:._-]+$")
      message(FATAL_ERROR "${json}: ${entry} is \"${value}\"; only letters, digits and : . _ - are allowed")
    endif()
    set(TAVIK_CONTRACT_${name} "${value}")
  endforeach()
  set(TAVIK_CONTRACT_VERSION "${version}")
  cmake_path(RELATIVE_PATH json BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE TAVIK_CONTRACT_SOURCE)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/contract.hpp.in ${header} @ONLY)
endfunction()

tavik_contract_header(${CMAKE_CURRENT_LIST_DIR}/constants.json
                      ${PROJECT_BINARY_DIR}/contract/include/tavik/contract.hpp ${PROJECT_VERSION})
include_directories(${PROJECT_BINARY_DIR}/contract/include)
