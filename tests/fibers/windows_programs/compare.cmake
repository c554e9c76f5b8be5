# Runs one of the Windows fiber programs (under the build's emulator, if it has one) and fails
# unless it ends with status 0, writes nothing to its error stream, and its output is the expected
# one byte for byte, line ends aside. Its last line is printed only when all of that was checked.
#
# cmake -DEMULATOR=<command, |-separated, or empty> -DPROGRAM=<program> -DEXPECTED=<file>
#       [-DWINE=ON] -P compare.cmake
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(
  COMMAND ${emulator} ${PROGRAM}
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
get_filename_component(name ${PROGRAM} NAME_WE)
# Under wine a status may be wine's own death by SIGSEGV as the process exits, after the program
# has ended (tests/support/gtest-run --wine): forgiven only where the whole output is as expected.
set(wine_died OFF)
if(WINE AND status STREQUAL "Segmentation fault")
  set(wine_died ON)
elseif(NOT status STREQUAL "0")
  message(FATAL_ERROR "${name} ended with status ${status}:\n${errors}")
endif()
if(NOT errors STREQUAL "")
  message(FATAL_ERROR "${name} wrote to its error stream:\n${errors}")
endif()
file(READ ${EXPECTED} expected)
# A Windows program's text output ends its lines with CR LF.
string(REPLACE "\r\n" "\n" output "${output}")
string(REPLACE "\r\n" "\n" expected "${expected}")
if(NOT output STREQUAL expected)
  # Where the two first differ, line by line.
  string(REPLACE ";" "\\;" output_lines "${output}")
  string(REPLACE ";" "\\;" expected_lines "${expected}")
  string(REPLACE "\n" ";" output_lines "${output_lines}")
  string(REPLACE "\n" ";" expected_lines "${expected_lines}")
  list(LENGTH output_lines got)
  list(LENGTH expected_lines want)
  set(line 0)
  while(line LESS got AND line LESS want)
    list(GET output_lines ${line} a)
    list(GET expected_lines ${line} b)
    if(NOT a STREQUAL b)
      break()
    endif()
    math(EXPR line "${line} + 1")
  endwhile()
  math(EXPR number "${line} + 1")
  message(FATAL_ERROR "${name}'s output differs from ${EXPECTED} from line ${number} on "
                      "(${got} lines against ${want}):\n${output}")
endif()
string(LENGTH "${output}" size)
if(wine_died)
  message("${name}: wine died by SIGSEGV after the program had ended, with all ${size} bytes of "
          "its output as expected")
else()
  message("${name}: status 0, and all ${size} bytes of its output as expected")
endif()
