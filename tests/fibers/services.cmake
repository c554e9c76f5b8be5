# The test of the Windows fiber services, one source for every build: on our own layer here, on
# kernel32's under wine in the Windows builds. The list of its tests is kept in
# fiber_services_tests.txt, and each build checks that it runs exactly those: the same list on
# every system, none of them left out.
target_sources(fiber_tests PRIVATE fibers/fiber_services_test.cpp)
