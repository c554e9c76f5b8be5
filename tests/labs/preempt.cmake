# The preemption lab (docs/labs/preempt): its tests built on the reference solution must pass,
# and on the handout as shipped must fail. Wherever the fibers are our own POSIX layer, natively
# or under the emulator: a tick's handler switches fibers, which the system's own ucontext
# switch would do differently (swapcontext sets the signal mask too).
if(NOT WIN32 AND NOT VLAKNA_UCONTEXT)
  find_package(Threads REQUIRED)
  set(preempt_lab ${PROJECT_SOURCE_DIR}/docs/labs/preempt)
  foreach(variant reference handout)
    if(variant STREQUAL "reference")
      set(submitted ${PROJECT_SOURCE_DIR}/docs/labs/solutions/preempt.cpp)
    else()
      set(submitted ${preempt_lab}/preempt.cpp)
    endif()
    add_executable(preempt_lab_${variant} ${submitted} ${preempt_lab}/preempt_test.cpp)
    target_include_directories(preempt_lab_${variant} PRIVATE ${preempt_lab})
    target_link_libraries(preempt_lab_${variant} PRIVATE fibers GTest::gtest_main
                          Threads::Threads)
    # The tests count the switches the scheduler makes, and whether each was made with the tick
    # blocked.
    set_source_files_properties(${submitted}
      PROPERTIES COMPILE_OPTIONS "-include;${preempt_lab}/switch_count.h")
  endforeach()
  gtest_discover_tests(preempt_lab_reference TEST_PREFIX Lab.PreemptReference.
    DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${discovery_timeout}
    PROPERTIES LABELS preempt_lab TIMEOUT 120 ${sanitizer_reports_fail})
  add_test(NAME Lab.PreemptHandoutFails
    COMMAND ${CMAKE_COMMAND} "-DPROGRAM=${CMAKE_CROSSCOMPILING_EMULATOR};$<TARGET_FILE:preempt_lab_handout>"
            -P ${CMAKE_CURRENT_SOURCE_DIR}/labs/expect_failure.cmake)
  set_tests_properties(Lab.PreemptHandoutFails PROPERTIES LABELS preempt_lab TIMEOUT 300)
endif()
