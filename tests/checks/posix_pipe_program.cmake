# The Windows program under wine with a POSIX pipe as its standard input, as users of wine run
# it (printf ... | wine vlakna.exe): wine's handle for such a pipe refuses PeekNamedPipe, and the
# program reads it a character at a time. Each input is fed by printf through a real pipe; what
# the program leaves in it is read by cat after it has ended.
#
# cmake -DEMULATOR=<command|arguments> -DPROGRAM=<vlakna.exe> -DWORK_DIR=<dir>
#       -DDIALOGUE=<file of the dialogue> -P posix_pipe_program.cmake
string(REPLACE "|" ";" emulator "${EMULATOR}")
file(MAKE_DIRECTORY ${WORK_DIR})
# Compared in hexadecimal: file(READ) as text drops the CRs.
file(READ ${DIALOGUE} expected_output HEX)

# Each case: the printf format of the input, and what the next reader gets. Read a character at a
# time, the character after a lone CR is taken with the line.
set(cases
  "a\\nrest|rest"
  "a\\r\\nrest|rest"
  "one\\ntwo\\nthree\\n|two\nthree\n"
  "a\\rXrest|rest"
  "|")
set(failures "")
foreach(case IN LISTS cases)
  string(FIND "${case}" "|" bar)
  string(SUBSTRING "${case}" 0 ${bar} input)
  math(EXPR bar "${bar} + 1")
  string(SUBSTRING "${case}" ${bar} -1 left)
  file(REMOVE ${WORK_DIR}/output ${WORK_DIR}/left)
  execute_process(
    COMMAND sh -c "printf '${input}' | { \"$@\" > '${WORK_DIR}/output'; status=$?; \
cat > '${WORK_DIR}/left'; exit $status; }"
            sh ${emulator} ${PROGRAM}
    RESULT_VARIABLE status)
  file(READ ${WORK_DIR}/output output HEX)
  file(READ ${WORK_DIR}/left unread)
  if(NOT status EQUAL 0 OR NOT output STREQUAL expected_output OR NOT unread STREQUAL left)
    string(APPEND failures
      "input '${input}': status ${status}, left '${unread}' (expected '${left}'), "
      "output in hexadecimal:\n${output}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
