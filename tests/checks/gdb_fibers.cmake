# The gdb commands for fibers (vlakna-fibers.py), on the program stopped at its prompt, on a core
# file of it made there with gcore, and stopped inside VlaknoA on fiber A:
# - info fibers lists exactly the two fibers, one of them running;
# - fiber bt N of the suspended fiber starts in the switch, shows the routine it waits in and
#   ends cleanly: at the fiber's entry for fiber A, at main for the thread's own fiber;
# - fiber N selects its frames for up, and the selection is dropped when the program continues;
# - the plain bt stays the thread's own;
# - the core file gives the same fibers and frames as the live process (natively: see below).
# The frames above fiber_switch are exactly SwitchToFiber, when its call of fiber_switch is no
# tail call, and then the handshake's routine, whose switches are all real calls.
# A gdb without Python fails the check.
#
# cmake -DGDB=<gdb> -DPROGRAM=<vlakna> -DWORK_DIR=<dir>
#       [-DSWITCH_TAIL_CALL=ON] [-DEMULATOR=<qemu-user|args> -DSYSROOT=<dir>] -P gdb_fibers.cmake
# With EMULATOR the program runs under qemu's gdb stub (-g PORT) and gdb attaches to it.

string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
# The script is loaded as the README has a user load it: gdb -x, from beside the program.
get_filename_component(script_dir ${PROGRAM} DIRECTORY)
if(NOT GDB OR NOT EXISTS "${script_dir}/vlakna-fibers.py")
  message(FATAL_ERROR "no gdb (${GDB}) or no vlakna-fibers.py next to ${PROGRAM}")
endif()
execute_process(COMMAND ${GDB} -batch -nx -ex "python print('python' + ' works')"
  INPUT_FILE /dev/null OUTPUT_VARIABLE probe ERROR_VARIABLE probe)
if(NOT probe MATCHES "python works")
  message(FATAL_ERROR "this gdb cannot run the fiber commands, it has no Python:\n${probe}")
endif()

# Runs one gdb session with the given command lines after the program has been started and
# stopped at its first breakpoint, the script loaded; sets session to everything it printed.
function(run_session name core breakpoint)
  set(prelude "set debuginfod enabled off" "set breakpoint pending on" "set pagination off"
              "set width 0")
  if(SYSROOT)
    list(APPEND prelude "set sysroot ${SYSROOT}")
  endif()
  set(program_command)
  if(core)
    set(arguments ${PROGRAM} ${core})
  elseif(EMULATOR)
    string(RANDOM LENGTH 4 ALPHABET 123456789 port)
    math(EXPR port "20000 + ${port}")
    set(program_command COMMAND ${EMULATOR} -g ${port} ${PROGRAM})
    list(APPEND prelude "target remote localhost:${port}" "break ${breakpoint}" "continue")
    set(arguments ${PROGRAM})
  else()
    list(APPEND prelude "set disable-randomization off" "break ${breakpoint}"
                        "run </dev/null >${WORK_DIR}/gdb_fibers.${name}.out")
    set(arguments ${PROGRAM})
  endif()
  list(APPEND prelude "delete")
  list(JOIN prelude "\n" text)
  list(JOIN ARGN "\n" commands)
  if(NOT core)
    string(APPEND commands "\nkill")
  endif()
  file(WRITE ${WORK_DIR}/gdb_fibers.${name}.gdb "${text}\n${commands}\n")
  execute_process(
    ${program_command}
    COMMAND ${GDB} -batch -nx -x ${script_dir}/vlakna-fibers.py
            -x ${WORK_DIR}/gdb_fibers.${name}.gdb ${arguments}
    INPUT_FILE /dev/null
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output
    TIMEOUT 120)
  file(WRITE ${WORK_DIR}/gdb_fibers.${name}.log "${output}")
  if(output MATCHES "Python Exception|Undefined (info )?command|Error occurred in Python")
    message(FATAL_ERROR "the ${name} session failed:\n${output}")
  endif()
  set(session "${output}" PARENT_SCOPE)
endfunction()

# The text that a command printed: between its marker and the next one.
function(section session marker result)
  string(FIND "${session}" "@@${marker}\n" begin)
  if(begin EQUAL -1)
    fail("no output of ${marker}" "${session}")
  endif()
  string(SUBSTRING "${session}" ${begin} -1 rest)
  string(LENGTH "@@${marker}\n" skip)
  string(SUBSTRING "${rest}" ${skip} -1 rest)
  string(FIND "${rest}" "@@" end)
  string(SUBSTRING "${rest}" 0 ${end} text)
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

function(frames_of text result)
  string(REGEX MATCHALL "(^|\n)#[0-9]+ +[^\n]*" lines "${text}")
  list(TRANSFORM lines STRIP)
  set(${result} "${lines}" PARENT_SCOPE)
endfunction()

function(fail what text)
  message(FATAL_ERROR "${what}:\n${text}\n(whole session in ${WORK_DIR})")
endfunction()

# info fibers: exactly two fibers, the given one running, the other suspended in the given
# routine.
function(check_fibers text running suspended routine)
  string(REGEX MATCHALL "\n[* ] +[0-9]+ +0x[0-9a-f]+ [^\n]*" rows "\n${text}")
  list(LENGTH rows count)
  string(REGEX MATCHALL "\n\\* " stars "${rows}")
  list(LENGTH stars running_count)
  if(NOT count EQUAL 2 OR NOT running_count EQUAL 1)
    fail("info fibers does not list two fibers, one running" "${text}")
  endif()
  if(NOT text MATCHES "\n\\* +${running} +0x[0-9a-f]+ +running"
     OR NOT text MATCHES "\n  +${suspended} +0x[0-9a-f]+ +suspended +[^\n]*${routine}")
    fail("info fibers: not fiber ${running} running, ${suspended} suspended in ${routine}"
         "${text}")
  endif()
endfunction()

# A fiber's backtrace: starts in the switch, routine in it, ends at outermost; nothing unnamed.
function(check_fiber_backtrace text routine outermost)
  frames_of("${text}" frames)
  list(LENGTH frames count)
  if(count LESS 3)
    fail("no backtrace of the suspended fiber" "${text}")
  endif()
  list(GET frames 0 first)
  list(GET frames 1 second)
  list(GET frames -1 last)
  if(NOT first MATCHES " fiber_switch ")
    fail("the fiber's backtrace does not start in the switch" "${text}")
  endif()
  if(NOT text MATCHES " ${routine}[ (]")
    fail("the fiber's backtrace does not show ${routine}" "${text}")
  endif()
  # The handshake's switches are real calls: its routine is right above the switch, or above
  # SwitchToFiber when SwitchToFiber's own call of the switch is no tail call.
  if(SWITCH_TAIL_CALL)
    set(expected " ${routine}[ (]")
  else()
    list(GET frames 2 third)
    set(second "${second} / ${third}")
    set(expected " SwitchToFiber[ (].* / .* ${routine}[ (]")
  endif()
  if(NOT second MATCHES "${expected}")
    fail("the frames above the switch are not those of the calls in the handshake and the layer"
         "${text}")
  endif()
  if(NOT last MATCHES " ${outermost}[ (]")
    fail("the fiber's backtrace does not end at ${outermost}" "${text}")
  endif()
  if(text MATCHES "\\?\\?|Backtrace stopped")
    fail("the fiber's backtrace has unnamed frames or stopped short" "${text}")
  endif()
endfunction()

# The thread's own backtrace, with no fiber selected: none of the other fiber's frames.
function(check_own_backtrace text)
  frames_of("${text}" frames)
  if(NOT frames MATCHES " main[ (]")
    fail("the plain backtrace does not reach main" "${text}")
  endif()
  if(text MATCHES "\\?\\?|Backtrace stopped| fiber_switch | fiber_entry ")
    fail("the plain backtrace shows another fiber or stops short" "${text}")
  endif()
endfunction()

# At the prompt: the program waits in read for its one line.
set(at_prompt
  "echo @@info\\n" "info fibers"
  "echo @@fiber-bt\\n" "fiber bt 2"
  "echo @@bt\\n" "bt"
  "echo @@select\\n" "fiber 2" "up")
# qemu-user's gdb stub tells gdb nothing of the program's memory map, so gcore cannot save the
# program's memory there: the core file is checked natively only.
if(NOT EMULATOR)
  list(APPEND at_prompt "echo @@gcore\\n" "gcore ${WORK_DIR}/gdb_fibers.core")
endif()
list(APPEND at_prompt "echo @@end\\n")
file(REMOVE ${WORK_DIR}/gdb_fibers.core)
run_session(live "" read ${at_prompt})
section("${session}" info info)
check_fibers("${info}" 1 2 VlaknoA)
section("${session}" fiber-bt fiber_bt)
check_fiber_backtrace("${fiber_bt}" VlaknoA fiber_entry)
section("${session}" bt bt)
check_own_backtrace("${bt}")
section("${session}" select select)
frames_of("${select}" selected)
frames_of("${fiber_bt}" frames)
list(GET selected -1 up)
list(GET frames 1 caller)
string(REGEX MATCH "^#[0-9]+ +0x[0-9a-f]+ " up "${up}")
string(REGEX MATCH "^#[0-9]+ +0x[0-9a-f]+ " caller "${caller}")
if(NOT up OR NOT up STREQUAL caller)
  fail("up from fiber 2's switch frame is not its caller" "${select}")
endif()

# The same on the core file.
if(EMULATOR)
  message(STATUS "no core file under ${EMULATOR}: its gdb stub gives gdb no memory map")
elseif(NOT EXISTS ${WORK_DIR}/gdb_fibers.core)
  fail("gcore made no core file" "${session}")
else()
  run_session(core ${WORK_DIR}/gdb_fibers.core ""
    "echo @@info\\n" "info fibers" "echo @@fiber-bt\\n" "fiber bt 2" "echo @@end\\n")
  section("${session}" info core_info)
  section("${session}" fiber-bt core_fiber_bt)
  check_fibers("${core_info}" 1 2 VlaknoA)
  frames_of("${fiber_bt}" live_frames)
  frames_of("${core_fiber_bt}" core_frames)
  if(NOT core_frames STREQUAL live_frames OR NOT core_info STREQUAL info)
    fail("the core file shows other fibers or frames than the live process"
         "live:\n${info}${fiber_bt}\ncore:\n${core_info}${core_fiber_bt}")
  endif()
  file(REMOVE ${WORK_DIR}/gdb_fibers.core)
endif()

# Inside VlaknoA, on fiber A: the thread's own fiber is suspended in VlaknoB, called from main.
# Continuing to the prompt drops the selection.
run_session(reverse "" VlaknoA
  "echo @@info\\n" "info fibers"
  "echo @@fiber-bt\\n" "fiber bt 1"
  "echo @@select\\n" "fiber 1" "bt"
  "break read" "continue"
  "echo @@bt\\n" "bt"
  "echo @@end\\n")
section("${session}" info info)
check_fibers("${info}" 2 1 VlaknoB)
section("${session}" fiber-bt fiber_bt)
check_fiber_backtrace("${fiber_bt}" VlaknoB main)
frames_of("${fiber_bt}" frames)
list(GET frames -2 caller)
if(NOT caller MATCHES " VlaknoB[ (]")
  fail("VlaknoB is not called from main on the thread's fiber" "${fiber_bt}")
endif()
section("${session}" select select)
frames_of("${select}" selected_frames)
frames_of("${fiber_bt}" fiber_frames)
list(REMOVE_AT selected_frames 0)  # the frame that "fiber 1" printed
if(NOT selected_frames STREQUAL fiber_frames)
  fail("bt after fiber 1 is not fiber 1's backtrace" "${select}")
endif()
section("${session}" bt bt)
check_own_backtrace("${bt}")
