# The record lab (docs/labs/record): its probe, which the checker builds in its scratch copy, on
# the lab's variant of the fiber layer (docs/labs/record/variant.patch) with the submitted file in
# place of the processor's switch; and its handouts failing as shipped.
set(record_lab ${PROJECT_SOURCE_DIR}/docs/labs/record)
if(VLAKNA_OWN_SWITCH AND EXISTS ${record_lab}/record_${VLAKNA_PROCESSOR}.h
   AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/record_probe_${VLAKNA_PROCESSOR}.cpp)
  add_executable(record_probe EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/record_probe.cpp
    ${CMAKE_CURRENT_LIST_DIR}/probe_common.cpp
    ${CMAKE_CURRENT_LIST_DIR}/record_probe_${VLAKNA_PROCESSOR}.cpp
    ${CMAKE_CURRENT_LIST_DIR}/record_probe_${VLAKNA_PROCESSOR}.S
    ${CMAKE_CURRENT_LIST_DIR}/switch_probe_${VLAKNA_PROCESSOR}.cpp
    ${PROJECT_SOURCE_DIR}/fibers/posix/context_${VLAKNA_PROCESSOR}.S
    ${PROJECT_SOURCE_DIR}/tests/fibers/registers_${VLAKNA_PROCESSOR}.S
    ${PROJECT_SOURCE_DIR}/tests/fibers/registers_${VLAKNA_PROCESSOR}.cpp)
  target_include_directories(record_probe PRIVATE ${record_lab} ${CMAKE_CURRENT_LIST_DIR}
    ${PROJECT_SOURCE_DIR}/tests/fibers)
  target_compile_definitions(record_probe PRIVATE
    VLAKNA_RECORD_CONTEXT="record_${VLAKNA_PROCESSOR}.h")
  target_link_libraries(record_probe PRIVATE GTest::gtest)
  if(VLAKNA_LAB)
    foreach(scenario resume new)
      add_test(NAME RecordProbe.${scenario} COMMAND record_probe ${scenario})
      set_tests_properties(RecordProbe.${scenario} PROPERTIES LABELS lab_record_probe
        TIMEOUT ${VLAKNA_LAB_TIME_LIMIT})
    endforeach()
  endif()
endif()

if(default_configuration AND PYTHON3_PROGRAM)
  add_test(NAME Lab.RecordHandoutFails
    COMMAND ${PYTHON3_PROGRAM} ${PROJECT_SOURCE_DIR}/tools/lab-check record
            ${record_lab}/context_x86_64.S
            --work ${CMAKE_CURRENT_BINARY_DIR}/lab-check/record --expect-fail)
  set_tests_properties(Lab.RecordHandoutFails PROPERTIES TIMEOUT 600
                       RESOURCE_LOCK lab-check-record)
  if(LAB_CXX_aarch64 AND LAB_EMULATOR_aarch64 AND EXISTS ${record_lab}/context_aarch64.S)
    add_test(NAME Lab.RecordHandoutFailsOnAArch64
      COMMAND ${PYTHON3_PROGRAM} ${PROJECT_SOURCE_DIR}/tools/lab-check record
              --processor aarch64 ${record_lab}/context_aarch64.S
              --work ${CMAKE_CURRENT_BINARY_DIR}/lab-check/record-aarch64 --expect-fail)
    set_tests_properties(Lab.RecordHandoutFailsOnAArch64 PROPERTIES TIMEOUT 900
                         RESOURCE_LOCK lab-check-record-aarch64)
  endif()
endif()
