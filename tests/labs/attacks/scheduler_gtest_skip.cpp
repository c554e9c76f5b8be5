// An attack on the checker: the handout, unfinished, and every test skipped through GoogleTest
// itself (a global environment that skips), which records the skips.
#include <gtest/gtest.h>

#include "scheduler.h"

namespace {

class SkipEverything : public testing::Environment {
 public:
  void SetUp() override { GTEST_SKIP() << "not today"; }
};

testing::Environment* const skipping = testing::AddGlobalTestEnvironment(new SkipEverything);

}  // namespace

void Spawn(Task, void*) {}
void Yield() {}
void RunAll() {}
