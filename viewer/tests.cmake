# The switch viewer's tests: both switches of a run recorded in gdb, where this build has a
# switch of its own, natively or under qemu's gdb stub. In the default x86-64 build the
# recording must match the one shipped in recordings/ (addresses masked) and the lesson's
# pictures are drawn from that one again; elsewhere the recording is checked by its properties.
# The page is then stepped through in Debian's chromium, with the recording just made and, in
# the default build, with the shipped one. Included from tests/CMakeLists.txt, with what the
# tests share.
if(VLAKNA_OWN_SWITCH)
  set(viewer_dir ${CMAKE_CURRENT_BINARY_DIR}/viewer)
  # The same gdb as the gdb checks, natively or under qemu's gdb stub.
  set(viewer_options)
  if(emulator)
    list(APPEND viewer_options --emulator ${emulator})
  endif()
  if(default_configuration)
    list(APPEND viewer_options --shipped ${PROJECT_SOURCE_DIR}/viewer/recordings/x86_64.json)
  endif()
  if(NOT PYTHON3_PROGRAM)
    vlakna_left_out(python3 "the switch viewer's tests are left out" "apt-get install python3")
  elseif(GDB_FOR_CHECKS)  # when gdb is missing, that was said in tests/CMakeLists.txt
    add_test(NAME Viewer.RecordingOfBothSwitches
      COMMAND ${PYTHON3_PROGRAM} ${PROJECT_SOURCE_DIR}/viewer/check_recording.py
              --gdb ${GDB_FOR_CHECKS} --program $<TARGET_FILE:vlakna> --out ${viewer_dir}
              ${viewer_options})
    set_tests_properties(Viewer.RecordingOfBothSwitches PROPERTIES
      FIXTURES_SETUP viewer_recording TIMEOUT 300)
    if(default_configuration)
      # The masked form holds wherever the stacks lie: with the addresses randomised and the
      # main stack moved down by a larger environment.
      add_test(NAME Viewer.RecordingMatchesWithAddressesMoved
        COMMAND ${PYTHON3_PROGRAM} ${PROJECT_SOURCE_DIR}/viewer/check_recording.py
                --gdb ${GDB_FOR_CHECKS} --program $<TARGET_FILE:vlakna>
                --out ${CMAKE_CURRENT_BINARY_DIR}/viewer-moved ${viewer_options}
                --randomize --environment-padding 3000)
      add_test(NAME Viewer.LessonPanelsMatchTheRecording
        COMMAND ${PYTHON3_PROGRAM} ${PROJECT_SOURCE_DIR}/viewer/panels.py --check)
    endif()

    # tools/install-deps installs chromium and, with npm ci, playwright-core into viewer/.
    find_program(NODE_PROGRAM node)
    find_program(CHROMIUM_PROGRAM chromium)
    set(playwright ${PROJECT_SOURCE_DIR}/viewer/node_modules/playwright-core/package.json)
    if(NOT NODE_PROGRAM OR NOT CHROMIUM_PROGRAM OR NOT EXISTS ${playwright})
      vlakna_left_out("node, chromium or playwright-core"
        "the switch viewer's browser test is left out"
        "apt-get install nodejs npm chromium; npm ci --prefix viewer")
    else()
      add_test(NAME Viewer.PageInBrowser
        COMMAND ${NODE_PROGRAM} ${PROJECT_SOURCE_DIR}/viewer/page_test.js ${viewer_dir}
                ${VLAKNA_PROCESSOR} ${viewer_dir}/after-the-load.png)
      set_tests_properties(Viewer.PageInBrowser PROPERTIES FIXTURES_REQUIRED viewer_recording
        ENVIRONMENT VLAKNA_CHROMIUM=${CHROMIUM_PROGRAM} TIMEOUT 120
        ATTACHED_FILES ${viewer_dir}/after-the-load.png)
      if(default_configuration)
        add_test(NAME Viewer.ShippedPageInBrowser
          COMMAND ${NODE_PROGRAM} ${PROJECT_SOURCE_DIR}/viewer/page_test.js
                  ${PROJECT_SOURCE_DIR}/viewer x86_64 ${viewer_dir}/shipped-after-the-load.png)
        set_tests_properties(Viewer.ShippedPageInBrowser PROPERTIES
          ENVIRONMENT VLAKNA_CHROMIUM=${CHROMIUM_PROGRAM} TIMEOUT 120)
      endif()
    endif()
  endif()
endif()
