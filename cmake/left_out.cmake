# Only a C++ compiler and CMake are needed to build and run the program. GoogleTest, Google
# Benchmark, valgrind and gdb add tests and measurements; where one is missing, configuring says
# in one line what is left out and how to get it, and goes on.
#
# tools/test-all sets VLAKNA_REQUIRE_ALL in the environment (-DVLAKNA_REQUIRE_ALL=ON does the
# same): there a missing tool is an error, so that the suite can never pass by running less of
# itself than it should.
function(vlakna_left_out what left_out how)
  if(VLAKNA_REQUIRE_ALL OR "$ENV{VLAKNA_REQUIRE_ALL}")
    message(FATAL_ERROR "${what} not found, and the whole suite needs it: ${how}")
  endif()
  message(STATUS "${what} not found, so ${left_out}: ${how}")
endfunction()
