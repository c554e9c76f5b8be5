# More debugger checks, where the gdb and lldb checks above run:
# - fibers on two threads, one fiber deleted and one made on one thread and running on the other
#   (fibers_on_threads.cpp): gdb's commands (gdb_threads.py) and lldb's plug-in
#   (lldb_threads.py), live and on a core file made by gcore;
# - gdb's commands as installed, loading by themselves (gdb_installed.py).
if(NOT VLAKNA_OWN_SWITCH)
  return()
endif()
add_executable(fibers_on_threads ${CMAKE_CURRENT_LIST_DIR}/fibers_on_threads.cpp)
target_link_libraries(fibers_on_threads PRIVATE fibers)
# Every switch stays a real call, so that a suspended fiber's frames show where it waits.
target_compile_options(fibers_on_threads PRIVATE -fno-optimize-sibling-calls)

if(CMAKE_CROSSCOMPILING_EMULATOR OR VLAKNA_SANITIZE)
  set(threads_core_file OFF)
else()
  set(threads_core_file ON)
endif()
set(threads_environment VLAKNA_PROGRAM=$<TARGET_FILE:fibers_on_threads>
  VLAKNA_EMULATOR=${emulator} VLAKNA_PROCESSOR=${VLAKNA_PROCESSOR}
  VLAKNA_OPTIMISED=${optimised} VLAKNA_SANITIZE=${sanitize}
  VLAKNA_WORK_DIR=${CMAKE_CURRENT_BINARY_DIR} VLAKNA_CORE_FILE=${threads_core_file})
# The program and the debuggers' scripts installed under a prefix of the checks' own.
set(installed_debuggers ${CMAKE_CURRENT_BINARY_DIR}/installed-debuggers)
# Into an empty prefix: nothing left from an earlier install may stand in for a file missing.
add_test(NAME Debuggers.EmptyPrefix COMMAND ${CMAKE_COMMAND} -E rm -rf ${installed_debuggers})
set_tests_properties(Debuggers.EmptyPrefix PROPERTIES FIXTURES_SETUP empty_debuggers_prefix)
add_test(NAME Debuggers.Install COMMAND ${CMAKE_COMMAND}
  --install ${PROJECT_BINARY_DIR} --prefix ${installed_debuggers})
set_tests_properties(Debuggers.Install PROPERTIES FIXTURES_SETUP installed_debuggers
  FIXTURES_REQUIRED empty_debuggers_prefix)
set(installed_environment VLAKNA_EMULATOR=${emulator} VLAKNA_PROCESSOR=${VLAKNA_PROCESSOR}
  VLAKNA_OPTIMISED=${optimised} VLAKNA_SANITIZE=${sanitize}
  VLAKNA_WORK_DIR=${CMAKE_CURRENT_BINARY_DIR} VLAKNA_INSTALL_DIR=${installed_debuggers})

# With register windows under qemu's gdb stub, a second thread's windows cannot be flushed to
# its stack for gdb (the call that would do it makes qemu report the stop for the first thread,
# and gdb 13 then fails an assertion): the running fiber of that thread shows stale frames.
vlakna_processor_get(register_windows ${VLAKNA_PROCESSOR} register_windows)
if(register_windows AND CMAKE_CROSSCOMPILING_EMULATOR)
  message(STATUS "Gdb.FibersOnTwoThreads left out: under qemu, gdb cannot see another"
    " thread's register windows")
elseif(gdb_name AND GDB_FOR_CHECKS)
  add_test(NAME Gdb.FibersOnTwoThreads COMMAND ${GDB_FOR_CHECKS} -batch -nx
    -x ${CMAKE_CURRENT_LIST_DIR}/gdb_threads.py -ex "quit 1")
  # Twice the time under an emulator, where a failed check runs once more (gdb_threads.py).
  set(threads_timeout 240)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    set(threads_timeout 480)
  endif()
  set_tests_properties(Gdb.FibersOnTwoThreads PROPERTIES TIMEOUT ${threads_timeout}
    ENVIRONMENT "${threads_environment}")
endif()

if(gdb_name AND GDB_FOR_CHECKS)

  add_test(NAME Gdb.InstalledCommandsLoadByThemselves COMMAND ${GDB_FOR_CHECKS} -batch -nx
    -x ${CMAKE_CURRENT_LIST_DIR}/gdb_installed.py -ex "quit 1")
  set_tests_properties(Gdb.InstalledCommandsLoadByThemselves PROPERTIES TIMEOUT 240
    FIXTURES_REQUIRED installed_debuggers
    ENVIRONMENT "${installed_environment};VLAKNA_PROGRAM=$<TARGET_FILE:vlakna>")
endif()
if(COMMAND vlakna_lldb_check)
  set(threads_program VLAKNA_PROGRAM=$<TARGET_FILE:fibers_on_threads>)
  vlakna_lldb_check(FibersOnTwoThreads lldb_threads.py ${threads_program})
  # The plug-in as installed, with the reader installed beside it.
  vlakna_lldb_check(InstalledPlugInShowsFibers lldb_threads.py ${threads_program}
    VLAKNA_CORE_FILE=OFF
    VLAKNA_LLDB_PLUGIN=${installed_debuggers}/${CMAKE_INSTALL_DATADIR}/vlakna/vlakna_lldb.py)
  set_tests_properties(Lldb.InstalledPlugInShowsFibers PROPERTIES
    FIXTURES_REQUIRED installed_debuggers)
endif()
