# Stops the program in gdb inside VlaknoA, on fiber A, and checks the backtrace taken there: it
# must end at the fiber's entry, the outermost frame of the fiber's stack, with no frame gdb could
# not name ("??") and no complaint that unwinding stopped short.
#
# cmake -DGDB=<gdb> -DPROGRAM=<vlakna> -DWORK_DIR=<dir> -P gdb_backtrace.cmake
execute_process(
  COMMAND ${GDB} -batch -nx
          -ex "set debuginfod enabled off"
          -ex "set disable-randomization off"
          -ex "break VlaknoA"
          -ex "run </dev/null >${WORK_DIR}/gdb_backtrace.out"
          -ex "bt"
          ${PROGRAM}
  INPUT_FILE /dev/null
  OUTPUT_VARIABLE session
  ERROR_VARIABLE session
  RESULT_VARIABLE status)

string(REGEX MATCHALL "(^|\n)#[0-9]+ +[^\n]*" frames "${session}")
list(LENGTH frames count)
if(NOT status EQUAL 0 OR count LESS 2)
  message(FATAL_ERROR "no backtrace inside VlaknoA (gdb status ${status}):\n${session}")
endif()
list(GET frames 0 innermost)
list(GET frames -1 outermost)
if(NOT innermost MATCHES "VlaknoA")
  message(FATAL_ERROR "the backtrace does not start in VlaknoA:\n${session}")
endif()
if(NOT outermost MATCHES " in fiber_entry ")
  message(FATAL_ERROR "the backtrace does not end at the fiber's entry:\n${session}")
endif()
if(session MATCHES "\\?\\?|Backtrace stopped")
  message(FATAL_ERROR "the backtrace has unnamed frames or stopped short:\n${session}")
endif()
