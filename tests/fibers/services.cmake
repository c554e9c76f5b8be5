# The test of the Windows fiber services, one source for every build: on our own layer here, on
# kernel32's under wine in the Windows builds. The list of its tests is kept in
# fiber_services_tests.txt, and each build checks that it runs exactly those: the same list on
# every system, none of them left out.
target_sources(fiber_tests PRIVATE fiber_services_test.cpp)
# Where kernel32 has no answer to give (a handle that names no live fiber, a fiber whose stack
# went with its thread) or gives one this system cannot (the callbacks of a process's last
# thread), our layer's own answers, in tests of its own.
if(NOT WIN32)
  target_sources(fiber_tests PRIVATE fiber_services_layer_test.cpp)
endif()
# The default stack reserve, from the one place that states it (fibers/CMakeLists.txt).
target_compile_definitions(fiber_tests PRIVATE
  VLAKNA_DEFAULT_STACK_SIZE=${VLAKNA_DEFAULT_STACK_SIZE})
# kernel32's GetCurrentFiber and GetFiberData are inline reads of the thread's information block
# through fs or gs, which GCC 12 takes for accesses to an empty array wherever they are inlined.
# (The handshake's tests, which include them too, say the same in program/.)
if(WIN32)
  target_compile_options(fiber_tests PRIVATE -Wno-array-bounds)
endif()

# ThreadSanitizer in GCC 12 cannot map its shadow where the kernel spreads mappings over more
# than 28 bits of randomness: there the tests run with the layout's randomisation turned off.
set(services_emulator_list ${CMAKE_CROSSCOMPILING_EMULATOR})
if(VLAKNA_THREAD_SANITIZER AND EXISTS /proc/sys/vm/mmap_rnd_bits)
  file(READ /proc/sys/vm/mmap_rnd_bits mmap_rnd_bits)
  string(STRIP "${mmap_rnd_bits}" mmap_rnd_bits)
  if(mmap_rnd_bits GREATER 28)
    set(services_emulator_list setarch -R)
    set_property(TARGET fiber_tests PROPERTY CROSSCOMPILING_EMULATOR setarch -R)
  endif()
endif()
string(REPLACE ";" "|" services_emulator "${services_emulator_list}")
add_test(NAME FiberServices.SameListOnEverySystem
  COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${services_emulator}" -DTESTS=$<TARGET_FILE:fiber_tests>
          -DLIST=${CMAKE_CURRENT_SOURCE_DIR}/fiber_services_tests.txt
          -P ${CMAKE_CURRENT_SOURCE_DIR}/../checks/fiber_services_list.cmake)
set_tests_properties(FiberServices.SameListOnEverySystem PROPERTIES LABELS fiber_tests)
