# The preemption lab (docs/labs/preempt): its tests built on the reference solution must pass,
# on the handout as shipped must fail, and on each wrong answer of tests/labs/wrong must fail
# with the words that name its fault. Wherever the fibers are our own POSIX layer, natively or
# under the emulator: a tick's handler switches fibers, which the system's own ucontext switch
# would do differently (swapcontext sets the signal mask too). A handout of an earlier lab
# (tools/lab-check handout --lab) holds none of it.
if(VLAKNA_OWN_SWITCH AND EXISTS ${PROJECT_SOURCE_DIR}/docs/labs/preempt/preempt_test.cpp)
  find_package(Threads REQUIRED)
  set(preempt_lab ${PROJECT_SOURCE_DIR}/docs/labs/preempt)
  add_library(preempt_lab_test OBJECT ${preempt_lab}/preempt_test.cpp)
  target_include_directories(preempt_lab_test PRIVATE ${preempt_lab})
  target_link_libraries(preempt_lab_test PRIVATE fibers GTest::gtest)

  # A scheduler, as a student submits it, with the lab's tests.
  function(preempt_lab_program name submitted)
    add_executable(${name} ${submitted} $<TARGET_OBJECTS:preempt_lab_test>)
    target_include_directories(${name} PRIVATE ${preempt_lab})
    target_link_libraries(${name} PRIVATE fibers GTest::gtest_main ${lab_thread_libraries})
    # The tests count the switches the scheduler makes, and whether each was made with the
    # tick blocked.
    set_source_files_properties(${submitted}
      PROPERTIES COMPILE_OPTIONS "-include;${preempt_lab}/switch_count.h")
  endfunction()

  # What students get has no reference solution, nor the wrong answers made from it: those
  # checks are left out there.
  set(preempt_reference ${PROJECT_SOURCE_DIR}/docs/labs/solutions/preempt.cpp)
  if(EXISTS ${preempt_reference})
    preempt_lab_program(preempt_lab_reference ${preempt_reference})
    vlakna_discover_tests(preempt_lab_reference TEST_PREFIX Lab.PreemptReference.
      PROPERTIES LABELS preempt_lab TIMEOUT 120)
  endif()

  # Each wrong answer (name % file % words; tests/labs/wrong/preempt_NAME.patch where no file is
  # given), with the words its tests' report must contain:
  # regular expressions, ^ between them. The handout, with none. A shared alternate stack fails
  # by a crash whose words differ by processor and under AddressSanitizer.
  set(preempt_answers
    "handout%${preempt_lab}/preempt.cpp%"
    "mask_left_blocked%%the task started with the tick blocked^\
did not take the processor from task 1"
    "handler_unblocks%%switches made with the tick unblocked"
    "lock_does_nothing%%updates lost"
    "task_dropped%%the task never got the processor back"
    "same_task_again%%and the scheduler gave it back to the same task"
    "shared_alternate_stack%%A fiber's start routine returned|Segmentation fault|\
ERROR: AddressSanitizer|stack smashing detected"
    "pending_tick_kept%%a tick meant for the scheduler reached the handler put back")
  foreach(answer IN LISTS preempt_answers)
    string(REPLACE "%" ";" answer "${answer}")
    list(GET answer 0 name)
    list(GET answer 1 file)
    list(GET answer 2 words)
    string(REPLACE "^" ";" words "${words}")
    if(NOT file)
      # The reference solution with one mistake: its patch applied at build time with no fuzz,
      # so that a change to the solution the patch no longer fits fails the build.
      set(patch ${CMAKE_CURRENT_LIST_DIR}/wrong/preempt_${name}.patch)
      if(NOT EXISTS ${patch} OR NOT EXISTS ${preempt_reference})
        continue()
      endif()
      find_program(PATCH_PROGRAM patch REQUIRED)
      set(file ${CMAKE_CURRENT_BINARY_DIR}/wrong/preempt_${name}.cpp)
      add_custom_command(OUTPUT ${file}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/wrong
        COMMAND ${PATCH_PROGRAM} --fuzz=0 --forward --batch --quiet --no-backup-if-mismatch
                --reject-file=- -o ${file} ${preempt_reference} ${patch}
        DEPENDS ${patch} ${preempt_reference}
        COMMENT "The preemption lab's wrong answer ${name}, from its patch")
    endif()
    preempt_lab_program(preempt_lab_${name} ${file})
    if(name STREQUAL "handout")
      set(test_name Lab.PreemptHandoutFails)
    else()
      set(test_name Lab.PreemptWrongAnswerFails.${name})
    endif()
    add_test(NAME ${test_name}
      COMMAND ${CMAKE_COMMAND}
              "-DPROGRAM=${CMAKE_CROSSCOMPILING_EMULATOR};$<TARGET_FILE:preempt_lab_${name}>"
              "-DWORDS=${words}" -P ${CMAKE_CURRENT_LIST_DIR}/expect_failure.cmake)
    set_tests_properties(${test_name} PROPERTIES LABELS preempt_lab TIMEOUT 300)
  endforeach()
endif()
