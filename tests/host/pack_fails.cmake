# Runs the packer on a folder it must refuse: expects a non-zero status and
# MESSAGE on standard error.
#   cmake -DPACKER=... -DDIST=... -DOUT=... -DMESSAGE=... -P pack_fails.cmake
execute_process(
  COMMAND ${PACKER} --dist ${DIST} --out ${OUT} --name refused --symbol refused
  RESULT_VARIABLE result
  ERROR_VARIABLE error
  OUTPUT_QUIET)
if(result EQUAL 0)
  message(FATAL_ERROR "pack_assets accepted ${DIST}")
endif()
string(FIND "${error}" "${MESSAGE}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "pack_assets failed without saying \"${MESSAGE}\":\n${error}")
endif()
if(EXISTS ${OUT}/refused.cpp)
  message(FATAL_ERROR "pack_assets wrote sources for a refused folder")
endif()
