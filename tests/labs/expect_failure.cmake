# Runs PROGRAM (a list: an emulator, if any, then the program), a lab's tests built on a
# handout or a wrong answer, and passes only when they fail. A handout (no WORDS) must fail by
# its tests' own assertions: one that crashes or hangs shows no student what is missing. A
# wrong answer must fail with a match of every one of WORDS (regular expressions) in the report,
# the words that name its fault.
cmake_policy(SET CMP0007 NEW)
list(FILTER PROGRAM EXCLUDE REGEX "^$")
execute_process(COMMAND ${PROGRAM} RESULT_VARIABLE result OUTPUT_VARIABLE output
                ERROR_VARIABLE output TIMEOUT 240)
if(result EQUAL 0)
  message(FATAL_ERROR "The tests pass:\n${output}")
endif()
if(NOT WORDS AND NOT result EQUAL 1)
  message(FATAL_ERROR "The handout's tests did not end by failing (${result}):\n${output}")
endif()
# A process a signal ended says nothing itself: its result names the signal.
set(report "${output}\n${result}")
foreach(word IN LISTS WORDS)
  if(NOT report MATCHES "${word}")
    message(FATAL_ERROR "The report does not say \"${word}\":\n${output}")
  endif()
endforeach()
string(REGEX MATCHALL "\\[  FAILED  \\] [^\n]*" failed "${output}")
list(JOIN failed "\n" failed)
message(STATUS "The tests fail, as they must (${result}):\n${failed}")
