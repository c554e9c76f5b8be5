# The lldb plug-in for fibers (vlakna_fibers_lldb.py), loaded as the README has a user load it, on
# the program stopped at its prompt, on a core file of it made there by gdb's gcore (lldb cannot
# write one), and stopped inside VlaknoA on fiber A:
# - lldb's Python runs (a marker it prints), or nothing else can;
# - exactly one thread is a suspended fiber, "fiber 2 (suspended)" at the prompt and on the core,
#   "fiber 1 (suspended)" inside VlaknoA;
# - its frames, as bt all names them, are exactly the switch, the handshake's routine and the
#   fiber's outermost frame, with SwitchToFiber and the entry routine where the build keeps them;
#   the real thread's frames are the running fiber's alone (no fiber shown twice);
# - thread select, up and frame variable work on the fiber's thread;
# - the core file gives the same frames as the live process.
#
# cmake -DLLDB=<lldb> [-DLLDB_PYTHONPATH=<dir>] -DGDB=<gdb> -DPROGRAM=<vlakna> -DWORK_DIR=<dir>
#       -P lldb_fibers.cmake
cmake_policy(SET CMP0007 NEW)
get_filename_component(plugin_dir ${PROGRAM} DIRECTORY)
set(plugin ${plugin_dir}/vlakna_fibers_lldb.py)
if(NOT EXISTS ${plugin})
  message(FATAL_ERROR "no vlakna_fibers_lldb.py next to ${PROGRAM}")
endif()
# lldb -P names where lldb's Python module should be; where that is wrong (Debian 12's lldb 14),
# the build found the right place.
if(LLDB_PYTHONPATH)
  set(ENV{PYTHONPATH} "${LLDB_PYTHONPATH}")
endif()

function(fail what text)
  message(FATAL_ERROR "${what}:\n${text}\n(whole sessions in ${WORK_DIR}/lldb_fibers.*.log)")
endfunction()

# Runs lldb in batch mode with the given commands after the program has been loaded (and the
# core, if one is given) and the plug-in set; sets session to what it printed. "@@name" runs as a
# marker line, printed by lldb's Python.
function(run_session name core)
  set(arguments -b -x)
  if(core)
    list(APPEND arguments -c ${core})
  endif()
  list(APPEND arguments -o "settings set target.process.python-os-plugin-path ${plugin}")
  foreach(command IN LISTS ARGN)
    if(command MATCHES "^@@")
      set(command "script print('@@' + '${command}'[2:])")
    endif()
    list(APPEND arguments -o "${command}")
  endforeach()
  execute_process(COMMAND ${LLDB} ${arguments} ${PROGRAM}
    INPUT_FILE /dev/null
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output
    TIMEOUT 120)
  file(WRITE ${WORK_DIR}/lldb_fibers.${name}.log "${output}")
  if(output MATCHES "Traceback|Error occurred")
    fail("the ${name} session failed" "${output}")
  endif()
  set(session "${output}" PARENT_SCOPE)
endfunction()

# After the checks of a session, which tell better what went wrong: any command that failed.
function(check_no_errors session)
  if(session MATCHES "error: ")
    fail("a command failed" "${session}")
  endif()
endfunction()

# The text between a marker's own line and the next marker.
function(section session marker result)
  string(REGEX MATCH "\n@@${marker}\n(.*)" rest "${session}")
  if(NOT rest)
    fail("no output of ${marker}" "${session}")
  endif()
  set(rest "${CMAKE_MATCH_1}")
  string(FIND "${rest}" "\n@@" end)
  string(SUBSTRING "${rest}" 0 ${end} text)
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

# The frame lines of one thread in the output of bt all: the thread named, or the real one.
function(frames_of text thread result)
  string(REGEX MATCHALL "(^|\n)[ *]+(thread #[0-9]+[^\n]*|frame #[0-9]+: [^\n]*)" lines "${text}")
  set(frames)
  set(inside OFF)
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    string(REGEX REPLACE "^\\* " "" line "${line}")
    if(line MATCHES "^thread #")
      if(thread STREQUAL "real")
        string(FIND "${line}" "(suspended)'" fiber)
        if(fiber EQUAL -1)
          set(inside ON)
        else()
          set(inside OFF)
        endif()
      else()
        string(FIND "${line}" "name = '${thread}'" named)
        if(named EQUAL -1)
          set(inside OFF)
        else()
          set(inside ON)
        endif()
      endif()
    elseif(inside)
      list(APPEND frames "${line}")
    endif()
  endforeach()
  set(${result} "${frames}" PARENT_SCOPE)
endfunction()

# The functions of those frames, one word each, as in "fiber_switch VlaknoA fiber_entry".
function(names_of frames result)
  set(names)
  foreach(frame IN LISTS frames)
    string(REGEX REPLACE "^frame #[0-9]+: 0x[0-9a-f]+ [^`]*`" "" name "${frame}")
    string(REPLACE "(anonymous namespace)::" "" name "${name}")
    string(REGEX REPLACE "[( ].*" "" name "${name}")
    if(name STREQUAL "")
      set(name "(anonymous)")  # a lambda or a function in an anonymous namespace
    endif()
    list(APPEND names "${name}")
  endforeach()
  list(JOIN names " " names)
  set(${result} "${names}" PARENT_SCOPE)
endfunction()

# The one suspended fiber's thread and the real thread, in thread list and bt all.
function(check_threads threads bt fiber pattern running_pattern)
  string(REGEX MATCHALL "name = 'fiber [0-9]+ \\(suspended\\)'" fibers "${threads}")
  list(LENGTH fibers count)
  if(NOT count EQUAL 1 OR NOT fibers STREQUAL "name = 'fiber ${fiber} (suspended)'")
    fail("thread list does not show fiber ${fiber} alone as a suspended fiber" "${threads}")
  endif()
  frames_of("${bt}" "fiber ${fiber} (suspended)" frames)
  names_of("${frames}" names)
  if(NOT names MATCHES "${pattern}")
    fail("fiber ${fiber}'s frames are '${names}', not '${pattern}'" "${bt}")
  endif()
  frames_of("${bt}" real frames)
  names_of("${frames}" names)
  if(NOT names MATCHES "${running_pattern}")
    fail("the real thread's frames are '${names}', not the running fiber's alone" "${bt}")
  endif()
  if(bt MATCHES "frame #[0-9]+: 0x[0-9a-f]+ *\n|`\\?\\?")
    fail("a frame lldb cannot name" "${bt}")
  endif()
endfunction()

# The suspended fiber A: the switch, SwitchToFiber unless it ends in a tail call of the switch,
# VlaknoA (the handshake's switches are real calls), the entry routine unless it ends in a tail
# call of VlaknoA, and fiber_entry, the end of the fiber's stack.
set(fiber_a "^fiber_switch (SwitchToFiber )?VlaknoA (EnterFiber )?fiber_entry$")
# The thread's own fiber: VlaknoB, called from main, and whatever the C library has below main.
set(fiber_main "^fiber_switch (SwitchToFiber )?VlaknoB main( [^ ]+)*$")

# lldb's Python, with which the plug-in runs.
execute_process(COMMAND ${LLDB} -b -o "script print('lldb python' + ' works')"
  INPUT_FILE /dev/null OUTPUT_VARIABLE probe ERROR_VARIABLE probe TIMEOUT 60)
if(NOT probe MATCHES "lldb python works")
  fail("this lldb runs no Python, so it cannot load the plug-in (PYTHONPATH=$ENV{PYTHONPATH})"
       "${probe}")
endif()

# At the prompt: the program waits in read for its one line.
run_session(live ""
  "breakpoint set -n read" "process launch -i /dev/null -o ${WORK_DIR}/lldb_fibers.live.out"
  "@@threads" "thread list" "@@bt" "bt all"
  "@@select" "thread select 2" "thread info" "up" "frame variable" "@@end" "process kill")
section("${session}" threads threads)
section("${session}" bt bt)
check_threads("${threads}" "${bt}" 2 "${fiber_a}" " main( |$)")
frames_of("${bt}" real real_frames)
names_of("${real_frames}" real_names)
if(real_names MATCHES "fiber_switch|VlaknoA|fiber_entry")
  fail("the real thread shows the suspended fiber's frames too" "${bt}")
endif()
section("${session}" select select)
frames_of("${bt}" "fiber 2 (suspended)" frames)
list(GET frames 1 caller)
string(REGEX MATCH "^frame #1: 0x[0-9a-f]+ " caller "${caller}")
set(selected "thread #2: [^\n]*name = 'fiber 2 \\(suspended\\)'.*\n${caller}")
if(NOT caller OR NOT select MATCHES "${selected}")
  fail("thread select 2 and up do not reach the caller of fiber 2's switch" "${select}")
endif()
# Where the build has debug information, the caller's argument: VlaknoA's DruheVlakno, or the
# fiber SwitchToFiber switched to.
list(GET frames 1 caller)
if(caller MATCHES "`[A-Za-z_]+\\(([A-Za-z_]+)=0x")
  set(argument ${CMAKE_MATCH_1})
  if(NOT select MATCHES "\\) ${argument} = 0x")
    fail("frame variable in the caller of fiber 2's switch does not show ${argument}" "${select}")
  endif()
endif()
frames_of("${bt}" "fiber 2 (suspended)" live_frames)
check_no_errors("${session}")

# The same on a core file made by gdb at the same place.
set(core ${WORK_DIR}/lldb_fibers.core)
file(REMOVE ${core})
execute_process(
  COMMAND ${GDB} -batch -nx -ex "set debuginfod enabled off" -ex "break read"
          -ex "run </dev/null >${WORK_DIR}/lldb_fibers.gcore.out" -ex "gcore ${core}" -ex "kill"
          ${PROGRAM}
  INPUT_FILE /dev/null OUTPUT_VARIABLE gcore ERROR_VARIABLE gcore TIMEOUT 120)
if(NOT EXISTS ${core})
  fail("gdb's gcore made no core file" "${gcore}")
endif()
run_session(core ${core} "@@threads" "thread list" "@@bt" "bt all" "@@end")
file(REMOVE ${core})
section("${session}" threads core_threads)
section("${session}" bt core_bt)
check_threads("${core_threads}" "${core_bt}" 2 "${fiber_a}" " main( |$)")
frames_of("${core_bt}" "fiber 2 (suspended)" core_frames)
check_no_errors("${session}")
# Addresses may differ where the system does not let the debuggers turn off address-space
# randomisation; everything else must be the same.
string(REGEX REPLACE "0x[0-9a-f]+" "0x?" live_frames "${live_frames}")
string(REGEX REPLACE "0x[0-9a-f]+" "0x?" core_frames "${core_frames}")
if(NOT core_frames STREQUAL live_frames)
  fail("the core file shows other frames of fiber 2 than the live process"
       "live:\n${live_frames}\ncore:\n${core_frames}")
endif()

# Inside VlaknoA, on fiber A: the thread's own fiber is suspended in VlaknoB, called from main.
run_session(reverse ""
  "breakpoint set -n VlaknoA" "process launch -i /dev/null -o ${WORK_DIR}/lldb_fibers.reverse.out"
  "@@threads" "thread list" "@@bt" "bt all" "@@end" "process kill")
section("${session}" threads threads)
section("${session}" bt bt)
check_threads("${threads}" "${bt}" 1 "${fiber_main}" "^VlaknoA (EnterFiber )?fiber_entry$")
check_no_errors("${session}")
message(STATUS "fiber 2 at the prompt and on the core file, fiber 1 inside VlaknoA: as expected")
