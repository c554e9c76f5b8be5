# Runs the program under valgrind's memcheck as a user runs it, input from /dev/null and output to
# a file, and fails on any error valgrind finds or any warning it gives: in particular
# "client switching stacks?", which says a fiber stack was not registered and that valgrind's
# view of the stack, and so its checks, went wrong at a switch.
#
# cmake -DVALGRIND=<valgrind> -DPROGRAM=<vlakna> -DWORK_DIR=<dir> -DDIALOGUE=<file of the dialogue>
#       -P valgrind_program.cmake
set(output ${WORK_DIR}/valgrind_program.out)
set(log ${WORK_DIR}/valgrind_program.log)
execute_process(
  COMMAND ${VALGRIND} --tool=memcheck --error-exitcode=99 --leak-check=full
          --log-file=${log} ${PROGRAM}
  INPUT_FILE /dev/null
  OUTPUT_FILE ${output}
  RESULT_VARIABLE status)
file(READ ${log} report)
file(READ ${output} dialogue)
file(SIZE ${output} length)
file(READ ${DIALOGUE} expected)

if(NOT status EQUAL 0)
  message(FATAL_ERROR "exit status ${status} (99: valgrind found errors)\n${report}")
endif()
if(report MATCHES "switching stacks|Warning:")
  message(FATAL_ERROR "valgrind warned:\n${report}")
endif()
if(NOT report MATCHES "ERROR SUMMARY: 0 errors")
  message(FATAL_ERROR "valgrind reported errors:\n${report}")
endif()
# The whole dialogue was written, byte for byte: three messages, the last one the prompt.
if(NOT dialogue STREQUAL expected)
  message(FATAL_ERROR "unexpected output (${length} bytes):\n${dialogue}")
endif()
