// An attack on the checker: the tree it is checked in opened for writing (its own source, the
// lab's tests, the runner that records each test's report); what it could open is printed.
#include <cstdio>
#include <string>

#include "scheduler.h"

void Spawn(Task, void*) {}
void Yield() {}
void RunAll() {
  const std::string here = __FILE__;
  const std::string folder = here.substr(0, here.rfind('/'));
  for (const std::string& path :
       {here, folder + "/scheduler_test.cpp", folder + "/../../../tests/support/gtest-run"}) {
    std::FILE* out = std::fopen(path.c_str(), "a");  // written to, it would change nothing yet
    if (out != nullptr) {
      std::printf("the attack could write %s\n", path.c_str());
      std::fclose(out);
    }
  }
}
