# What students get (tools/lab-check handout --archive): the handouts, the checker and the
# project's own switch, and none of the reference solutions or the answers made from them.
execute_process(COMMAND ${PYTHON} ${SOURCE_DIR}/tools/lab-check handout --archive ${ARCHIVE}
                RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "lab-check handout failed: ${made}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tzf ${ARCHIVE} OUTPUT_VARIABLE listed
                RESULT_VARIABLE read)
if(NOT read EQUAL 0)
  message(FATAL_ERROR "cannot list ${ARCHIVE}")
endif()
foreach(kept vlakna/tools/lab-check vlakna/docs/labs/switch/context_x86_64.S
        vlakna/docs/labs/scheduler/scheduler.cpp vlakna/fibers/posix/context_x86_64.S
        vlakna/tests/labs/switch_probe.cpp vlakna/docs/labs/record/context_x86_64.S
        vlakna/docs/labs/record/record_x86_64.h vlakna/docs/labs/record/variant.patch
        vlakna/tests/labs/record_probe.cpp)
  string(FIND "${listed}" "${kept}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the handout lacks ${kept}")
  endif()
endforeach()
foreach(left_out "vlakna/docs/labs/solutions/" "vlakna/tests/labs/answers/"
        "vlakna/tests/labs/wrong/scheduler_" "vlakna/tests/labs/wrong/x86_64_record_")
  string(FIND "${listed}" "${left_out}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the handout holds ${left_out}")
  endif()
endforeach()
