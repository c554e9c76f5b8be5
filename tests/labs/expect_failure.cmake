# Runs PROGRAM (a list: an emulator, if any, then the program), a lab's tests built on its
# handout, and passes only when they fail by their own assertions: a handout that passes tests
# nothing, and one that crashes or hangs shows no student what is missing.
list(FILTER PROGRAM EXCLUDE REGEX "^$")
execute_process(COMMAND ${PROGRAM} RESULT_VARIABLE result OUTPUT_VARIABLE output
                ERROR_VARIABLE output TIMEOUT 240)
if(result EQUAL 0)
  message(FATAL_ERROR "The handout passes its tests:\n${output}")
endif()
if(NOT result EQUAL 1)
  message(FATAL_ERROR "The handout's tests did not end by failing (${result}):\n${output}")
endif()
string(REGEX MATCHALL "\\[  FAILED  \\] [^\n]*" failed "${output}")
list(JOIN failed "\n" failed)
message(STATUS "The handout fails, as it must:\n${failed}")
