# The switch viewer (viewer/), included from tests/CMakeLists.txt: both switches of a run recorded
# in gdb, where this build has a switch of its own, natively or under qemu's gdb stub, and checked
# by its properties. The recording the tree ships, viewer/recordings/x86_64.json, is of the
# x86-64 debug build, the one the lesson's walkthrough uses: in that build the recording must
# match it (addresses masked). The lesson's pictures are drawn from the shipped one again. The
# page is then stepped through in Debian's chromium, with the recording just made and, in the
# debug build, with the shipped one.
find_program(PYTHON3_PROGRAM python3)

# The decoder of the switches' instructions, against lines of gdb's disassembly: no build needed,
# so once, in the default configuration.
if(default_configuration AND PYTHON3_PROGRAM)
  add_test(NAME Viewer.DecoderReadsTheDisassembly
    COMMAND ${PYTHON3_PROGRAM} ${PROJECT_SOURCE_DIR}/viewer/decoder_test.py)
endif()

set(viewer_lesson_build OFF)
if(VLAKNA_PROCESSOR STREQUAL "x86_64" AND NOT CMAKE_CROSSCOMPILING AND NOT VLAKNA_SANITIZE
   AND NOT VLAKNA_UCONTEXT AND CMAKE_BUILD_TYPE STREQUAL "Debug"
   AND NOT CMAKE_INTERPROCEDURAL_OPTIMIZATION AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(viewer_lesson_build ON)
endif()

if(VLAKNA_OWN_SWITCH)
  set(viewer_dir ${CMAKE_CURRENT_BINARY_DIR}/viewer)
  # The same gdb as the gdb checks, natively or under qemu's gdb stub.
  set(viewer_gdb ${GDB_FOR_CHECKS})
  set(viewer_options)
  if(emulator)
    list(APPEND viewer_options --emulator ${emulator})
  endif()
  # tools/switch-viewer records as the test below does, without the comparison: one argument a
  # line.
  set(viewer_arguments --gdb ${viewer_gdb} --program $<TARGET_FILE:vlakna> --out ${viewer_dir}
    ${viewer_options})
  string(REPLACE ";" "\n" viewer_arguments "${viewer_arguments}")
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/viewer-arguments.txt
    CONTENT "${viewer_arguments}\n")
  if(viewer_lesson_build)
    list(APPEND viewer_options --shipped ${PROJECT_SOURCE_DIR}/viewer/recordings/x86_64.json)
  endif()
  if(NOT PYTHON3_PROGRAM)
    vlakna_left_out(python3 "the switch viewer's tests are left out" "apt-get install python3")
  elseif(GDB_FOR_CHECKS)  # when gdb is missing, that was said with the gdb checks
    add_test(NAME Viewer.RecordingOfBothSwitches
      COMMAND ${PYTHON3_PROGRAM} ${PROJECT_SOURCE_DIR}/viewer/check_recording.py
              --gdb ${viewer_gdb} --program $<TARGET_FILE:vlakna> --out ${viewer_dir}
              ${viewer_options})
    set_tests_properties(Viewer.RecordingOfBothSwitches PROPERTIES
      FIXTURES_SETUP viewer_recording TIMEOUT 300)
    if(viewer_lesson_build)
      # The masked form holds wherever the stacks lie: with the addresses randomised and the
      # main stack moved down by a larger environment.
      add_test(NAME Viewer.RecordingMatchesWithAddressesMoved
        COMMAND ${PYTHON3_PROGRAM} ${PROJECT_SOURCE_DIR}/viewer/check_recording.py
                --gdb ${viewer_gdb} --program $<TARGET_FILE:vlakna>
                --out ${CMAKE_CURRENT_BINARY_DIR}/viewer-moved ${viewer_options}
                --randomize --environment-padding 3000)
    endif()
    if(default_configuration)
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
                ${VLAKNA_PROCESSOR} ${viewer_dir}/screenshots)
      set_tests_properties(Viewer.PageInBrowser PROPERTIES FIXTURES_REQUIRED viewer_recording
        ENVIRONMENT VLAKNA_CHROMIUM=${CHROMIUM_PROGRAM} TIMEOUT 180
        ATTACHED_FILES ${viewer_dir}/screenshots/after-the-load.png)
      if(viewer_lesson_build)
        add_test(NAME Viewer.ShippedPageInBrowser
          COMMAND ${NODE_PROGRAM} ${PROJECT_SOURCE_DIR}/viewer/page_test.js
                  ${PROJECT_SOURCE_DIR}/viewer x86_64 ${viewer_dir}/shipped-screenshots)
        set_tests_properties(Viewer.ShippedPageInBrowser PROPERTIES
          ENVIRONMENT VLAKNA_CHROMIUM=${CHROMIUM_PROGRAM} TIMEOUT 180)
      endif()
    endif()
  endif()
endif()
