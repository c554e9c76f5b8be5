# Steps both switches of a run in lldb, one instruction at a time, with the fiber plug-in set
# (lldb_step_switch.py), and fails on any instruction where lldb's threads show a stale fiber:
# the real thread with other frames than those of the fiber whose stack is current, or the other
# fiber missing, wrong or shown twice. As in gdb_step_switch.cmake, it cannot pass by stepping
# nothing: each switch must have been stepped across the stack-pointer exchange.
#
# cmake -DLLDB=<lldb> [-DLLDB_PYTHONPATH=<dir>] -DPROGRAM=<vlakna> -DSCRIPT=<lldb_step_switch.py>
#       -DWORK_DIR=<dir> -P lldb_step_switch.cmake
set(transcript ${WORK_DIR}/lldb_step_switch.log)
get_filename_component(plugin_dir ${PROGRAM} DIRECTORY)
if(LLDB_PYTHONPATH)
  set(ENV{PYTHONPATH} "${LLDB_PYTHONPATH}")
endif()
execute_process(
  COMMAND ${LLDB} -b
          -o "settings set target.process.python-os-plugin-path ${plugin_dir}/vlakna_fibers_lldb.py"
          -o "command script import ${SCRIPT}" ${PROGRAM}
  INPUT_FILE /dev/null
  OUTPUT_VARIABLE session
  ERROR_VARIABLE session
  RESULT_VARIABLE status
  TIMEOUT 240)
file(WRITE ${transcript} "${session}")
if(NOT status EQUAL 0 OR session MATCHES "Traceback|error: ")
  message(FATAL_ERROR "lldb failed (status ${status}); transcript in ${transcript}:\n${session}")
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
  if(NOT session MATCHES "FIBERS ${switch}: right at ([0-9]+) of ([0-9]+) instructions")
    message(FATAL_ERROR "switch ${switch}: the fibers were not checked; "
                        "transcript in ${transcript}")
  endif()
  set(right ${CMAKE_MATCH_1})
  set(checked ${CMAKE_MATCH_2})
  if(NOT right EQUAL checked OR session MATCHES "\nSTALE switch ${switch}")
    string(REGEX MATCHALL "\nSTALE switch ${switch}[^\n]*" stale "${session}")
    message(FATAL_ERROR "switch ${switch}: lldb shows the fibers right at only ${right} of "
                        "${checked} instructions (transcript in ${transcript}):${stale}")
  endif()
  message(STATUS "switch ${switch}: ${steps} instructions in fiber_switch, resumed in "
                 "${resumed}, both fibers shown right at all ${checked} instructions")
endforeach()
