# Runs a benchmark's short run (--quick) for the test suite: fails when the program fails,
# runs past its time or leaves out one of its lines ("bench NAME: ...").
#   cmake -DPROGRAM=<path> -DLINES=<name,name,...> -DTIMEOUT=<seconds> -P run_quick.cmake
execute_process(COMMAND "${PROGRAM}" --quick RESULT_VARIABLE status OUTPUT_VARIABLE out TIMEOUT ${TIMEOUT})
message("${out}")
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "${PROGRAM} --quick ended with: ${status}")
endif()
string(REPLACE "," ";" lines "${LINES}")
foreach(line IN LISTS lines)
  string(FIND "\n${out}" "\nbench ${line}: " at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${PROGRAM} --quick printed no line ${line}")
  endif()
endforeach()
