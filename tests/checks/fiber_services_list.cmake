# Runs the tests of the fiber services in one process, on this build's system (under its emulator
# if it has one), and fails unless exactly the tests listed in LIST ran and passed, none skipped:
# so every build, our own layer's and kernel32's alike, runs the same tests.
#
# cmake -DEMULATOR=<command, |-separated, or empty> -DTESTS=<fiber_tests> -DLIST=<file>
#       -P fiber_services_list.cmake
string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(
  COMMAND ${emulator} ${TESTS} --gtest_filter=FiberServices.* --gtest_brief=0
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the fiber services' tests failed (status ${status}):\n${output}\n${errors}")
endif()
if(output MATCHES "SKIPPED")
  message(FATAL_ERROR "a test of the fiber services was skipped:\n${output}")
endif()
string(REGEX MATCHALL "\\[       OK \\] FiberServices\\.[A-Za-z0-9_]+" passed "${output}")
list(TRANSFORM passed REPLACE "^\\[       OK \\] " "")
list(SORT passed)
file(STRINGS ${LIST} expected)
list(SORT expected)
if(NOT passed STREQUAL expected)
  message(FATAL_ERROR "the tests that passed are not those listed in ${LIST}\n"
                      "passed: ${passed}\nlisted: ${expected}")
endif()
