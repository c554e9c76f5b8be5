# Steps both switches of a run in gdb, one instruction at a time, with a backtrace at every
# instruction (gdb_step_switch.py), and fails on any frame gdb cannot name ("??") or any
# complaint that unwinding stopped short, and on any instruction where the fiber commands show a
# stale fiber: the wrong one running, or either one's frames wrong or shown twice. It cannot pass by stepping nothing: each switch must
# have been stepped from fiber_switch's first instruction, across the stack-pointer exchange,
# out into the fiber it resumed: fiber A's entry the first time, the main fiber the second.
#
# cmake -DGDB=<gdb> -DPROGRAM=<vlakna> -DSCRIPT=<gdb_step_switch.py> -DWORK_DIR=<dir>
#       [-DEMULATOR=<qemu-user command, |-separated>] -P gdb_step_switch.cmake
set(transcript ${WORK_DIR}/gdb_step_switch.log)
set(gdb_command ${GDB} -batch -nx -ex "set debuginfod enabled off")

if(EMULATOR)
  # The program runs under the emulator, which waits for gdb on its gdb stub; gdb attaches to
  # it. A port of its own per build directory keeps builds tested side by side apart.
  string(MD5 hash "${WORK_DIR}")
  string(SUBSTRING "${hash}" 0 4 hash)
  math(EXPR port "20000 + 0x${hash} % 20000")
  set(ENV{VLAKNA_GDB_REMOTE} "localhost:${port}")
  string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
  list(POP_FRONT EMULATOR emulator)
  # The emulator's -L names the target's libraries; gdb finds them there too.
  if(EMULATOR MATCHES "(^|;)-L;([^;]+)")
    list(APPEND gdb_command -ex "set sysroot ${CMAKE_MATCH_2}")
  endif()
  execute_process(
    COMMAND ${emulator} -g ${port} ${EMULATOR} ${PROGRAM}
    COMMAND ${gdb_command} -ex "file ${PROGRAM}" -x ${SCRIPT}
    INPUT_FILE /dev/null
    OUTPUT_VARIABLE session
    ERROR_VARIABLE session
    RESULTS_VARIABLE status
    TIMEOUT 240)
  list(GET status 1 status)
else()
  execute_process(
    COMMAND ${gdb_command} -x ${SCRIPT} ${PROGRAM}
    INPUT_FILE /dev/null
    OUTPUT_VARIABLE session
    ERROR_VARIABLE session
    RESULT_VARIABLE status
    TIMEOUT 240)
endif()
file(WRITE ${transcript} "${session}")

if(NOT status EQUAL 0)
  message(FATAL_ERROR "gdb failed (status ${status}); transcript in ${transcript}:\n${session}")
endif()
foreach(switch 1 2)
  if(NOT session MATCHES "SWITCH ${switch}: ([0-9]+) steps in fiber_switch, stack pointer exchanged: ([a-z]+), resumed in ([^\n]*)")
    message(FATAL_ERROR "switch ${switch} was not stepped; transcript in ${transcript}:\n${session}")
  endif()
  set(steps ${CMAKE_MATCH_1})
  set(exchanged ${CMAKE_MATCH_2})
  set(resumed "${CMAKE_MATCH_3}")
  if(steps LESS 10 OR NOT exchanged STREQUAL "yes")
    message(FATAL_ERROR "switch ${switch}: ${steps} instructions stepped in fiber_switch, "
                        "stack pointer exchanged: ${exchanged}; transcript in ${transcript}")
  endif()
  if(switch EQUAL 1 AND NOT resumed MATCHES "EnterFiber")
    message(FATAL_ERROR "the first switch resumed in ${resumed}, not in the new fiber's entry")
  endif()
  if(switch EQUAL 2 AND NOT resumed MATCHES "^(SwitchToFiber|VlaknoB|main)")
    message(FATAL_ERROR "the second switch resumed in ${resumed}, not on the main fiber")
  endif()
  message(STATUS "switch ${switch}: ${steps} instructions in fiber_switch, resumed in ${resumed}")
  if(NOT session MATCHES "FIBERS ${switch}: right at ([0-9]+) of ([0-9]+) instructions")
    message(FATAL_ERROR "switch ${switch}: the fibers were not checked; "
                        "transcript in ${transcript}")
  endif()
  set(right ${CMAKE_MATCH_1})
  set(checked ${CMAKE_MATCH_2})
  if(NOT right EQUAL checked OR session MATCHES "\nSTALE switch ${switch}")
    string(REGEX MATCHALL "\nSTALE switch ${switch}[^\n]*" stale "${session}")
    message(FATAL_ERROR "switch ${switch}: the fibers are shown right at only ${right} of "
                        "${checked} instructions (transcript in ${transcript}):${stale}")
  endif()
  message(STATUS "switch ${switch}: both fibers shown right at all ${checked} instructions")
endforeach()

string(REGEX MATCHALL "=== switch [12], instruction [0-9]+: [^\n]*\n(#[^\n]*\n)*" steps
       "${session}")
set(bad 0)
foreach(step IN LISTS steps)
  if(step MATCHES "\\?\\?|Backtrace stopped")
    math(EXPR bad "${bad} + 1")
    string(APPEND report "${step}")
  endif()
endforeach()
list(LENGTH steps count)
# From the first step on; before it, gdb attached to an emulator may show where the program
# waited for it, in the dynamic loader.
string(FIND "${session}" "=== switch 1," first)
string(SUBSTRING "${session}" ${first} -1 stepped)
if(bad GREATER 0 OR stepped MATCHES "\\?\\?|Backtrace stopped|Python Exception")
  message(FATAL_ERROR "${bad} of ${count} instructions have a backtrace with an unnamed frame or "
                      "one that stopped short (transcript in ${transcript}):\n${report}")
endif()
message(STATUS "${count} backtraces, none with an unnamed frame or one that stopped short")
