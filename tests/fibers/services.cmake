# The test of the Windows fiber services, one source for every build: on our own layer here, on
# kernel32's under wine in the Windows builds. The list of its tests is kept in
# fiber_services_tests.txt, and each build checks that it runs exactly those: the same list on
# every system, none of them left out.
target_sources(fiber_tests PRIVATE fibers/fiber_services_test.cpp)
# kernel32's GetCurrentFiber and GetFiberData are inline reads of the thread's information block
# through fs or gs, which GCC 12 takes for accesses to an empty array wherever they are inlined.
if(WIN32)
  target_compile_options(fiber_tests PRIVATE -Wno-array-bounds)
  target_compile_options(handshake_tests PRIVATE -Wno-array-bounds)
endif()

string(REPLACE ";" "|" services_emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
add_test(NAME FiberServices.SameListOnEverySystem
  COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${services_emulator}" -DTESTS=$<TARGET_FILE:fiber_tests>
          -DLIST=${CMAKE_CURRENT_SOURCE_DIR}/fibers/fiber_services_tests.txt
          -P ${CMAKE_CURRENT_SOURCE_DIR}/checks/fiber_services_list.cmake)
set_tests_properties(FiberServices.SameListOnEverySystem PROPERTIES LABELS fiber_tests)
