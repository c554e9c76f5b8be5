# The switch lab's handouts (docs/labs/switch): each shows the frame of the switch it stands
# for with that switch's own table; and the step-by-step handouts, like the others, fail as
# shipped (the others are checked with the project's switch in tests/CMakeLists.txt). Both read
# the frame table with the one reader in python (tools/frames/table.py).
if(default_configuration AND PYTHON3_PROGRAM)
  set(switch_lab ${PROJECT_SOURCE_DIR}/docs/labs/switch)
  foreach(processor x86_64 aarch64)
    set(switch_handouts ${switch_lab}/context_${processor}.S
      ${switch_lab}/guided/context_${processor}.S)
    add_test(NAME Lab.SwitchHandoutsShowTheFrameOf.${processor}
      COMMAND ${CMAKE_COMMAND} -DSWITCH=${PROJECT_SOURCE_DIR}/fibers/posix/context_${processor}.S
              -DPYTHON=${PYTHON3_PROGRAM} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
              "-DHANDOUTS=${switch_handouts}"
              -P ${CMAKE_CURRENT_LIST_DIR}/same_frame.cmake)
  endforeach()
  add_test(NAME Lab.SwitchGuidedHandoutFails
    COMMAND ${PYTHON3_PROGRAM} ${PROJECT_SOURCE_DIR}/tools/lab-check switch
            ${switch_lab}/guided/context_x86_64.S
            --work ${CMAKE_CURRENT_BINARY_DIR}/lab-check/switch --expect-fail)
  set_tests_properties(Lab.SwitchGuidedHandoutFails PROPERTIES TIMEOUT 600
                       RESOURCE_LOCK lab-check-switch)
  if(LAB_CXX_aarch64 AND LAB_EMULATOR_aarch64)
    add_test(NAME Lab.SwitchGuidedHandoutFailsOnAArch64
      COMMAND ${PYTHON3_PROGRAM} ${PROJECT_SOURCE_DIR}/tools/lab-check switch
              --processor aarch64 ${switch_lab}/guided/context_aarch64.S
              --work ${CMAKE_CURRENT_BINARY_DIR}/lab-check/switch-aarch64 --expect-fail)
    set_tests_properties(Lab.SwitchGuidedHandoutFailsOnAArch64 PROPERTIES TIMEOUT 900
                         RESOURCE_LOCK lab-check-aarch64)
  endif()
endif()
