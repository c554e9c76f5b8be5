# Run by CTest in place of the script that gtest_discover_tests writes (gtest_include): lists the
# program's tests as that script does, where the list is older than the program, and then reads
# the list (gtest_tests) without the rule it gives every test, that "[  SKIPPED ]" anywhere in
# the output makes a skip: a test that prints those words and fails is a failure. Whether a test
# was skipped is the runner's to say (tests/support/gtest-run), from GoogleTest's report.
file(READ "${gtest_include}" discover)
set(list_include "include(\"${gtest_tests}\")")
string(FIND "${discover}" "${list_include}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${gtest_include} does not include ${gtest_tests} as this script expects")
endif()
string(REPLACE "${list_include}" "" discover "${discover}")
# Its test of whether the list is older than itself, as when it is included.
string(REPLACE [=[${CMAKE_CURRENT_LIST_FILE}]=] "${gtest_include}" discover "${discover}")
cmake_language(EVAL CODE "${discover}")
if(EXISTS "${gtest_tests}")
  file(READ "${gtest_tests}" tests)
  set(skip_rule "SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]")
  string(REPLACE "${skip_rule}" "" tests "${tests}")
  string(FIND "${tests}" "SKIP_REGULAR_EXPRESSION" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${gtest_tests} gives its tests a rule for skips that this script"
      " does not know")
  endif()
  cmake_language(EVAL CODE "${tests}")
endif()
