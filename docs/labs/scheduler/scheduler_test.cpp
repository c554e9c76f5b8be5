// The scheduler lab's tests: the order in which tasks run, that every task finishes, and a
// task that waits for another by yielding, which only ends if Yield really lets the other run.
#include "scheduler.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> runs;

struct Steps {
  const char* name;
  int count;  // how many steps before it finishes; it yields after each but the last
};

void Stepper(void* argument) {
  const Steps& steps = *static_cast<const Steps*>(argument);
  for (int step = 0; step < steps.count; ++step) {
    runs.push_back(std::string(steps.name) + std::to_string(step));
    if (step + 1 < steps.count) Yield();
  }
  runs.push_back(std::string(steps.name) + " done");
}

struct Case {
  std::vector<Steps> tasks;
  std::vector<std::string> expected;
};

void PrintTo(const Case& c, std::ostream* out) {
  for (const Steps& task : c.tasks) *out << task.name << " with " << task.count << " steps; ";
}

class RoundRobin : public testing::TestWithParam<Case> {};

// Each test runs in a process of its own (the scheduler keeps its tasks for good): see
// tools/lab-check, which runs every test alone.
TEST_P(RoundRobin, RunsTasksInTurnsAndFinishesEveryOne) {
  runs.clear();
  std::vector<Steps> tasks = GetParam().tasks;
  for (Steps& task : tasks) Spawn(Stepper, &task);
  RunAll();
  EXPECT_EQ(runs, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Lab, RoundRobin,
                         testing::Values(Case{{{"A", 1}}, {"A0", "A done"}},
                                         Case{{{"A", 3}, {"B", 3}, {"C", 3}},
                                              {"A0", "B0", "C0", "A1", "B1", "C1", "A2", "A done",
                                               "B2", "B done", "C2", "C done"}},
                                         // A finished task is skipped; the others keep their turns.
                                         Case{{{"A", 1}, {"B", 3}, {"C", 2}},
                                              {"A0", "A done", "B0", "C0", "B1", "C1", "C done",
                                               "B2", "B done"}}));

bool ready = false;
int waited = 0;

void Waiter(void*) {
  while (!ready) {
    ++waited;
    Yield();  // without a real switch, this loops forever: nothing else can set ready
  }
  runs.push_back("waiter saw the flag");
}

void Setter(void*) {
  ready = true;
  runs.push_back("setter set the flag");
}

TEST(Lab, AWaitingTaskLetsTheOtherRun) {
  runs.clear();
  Spawn(Waiter, nullptr);
  Spawn(Setter, nullptr);
  RunAll();
  EXPECT_EQ(runs, (std::vector<std::string>{"setter set the flag", "waiter saw the flag"}));
  EXPECT_EQ(waited, 1);
}

void Parent(void*) {
  runs.push_back("parent");
  Spawn(Stepper, new Steps{"child", 2});
  Yield();
  runs.push_back("parent again");
}

TEST(Lab, ATaskSpawnedByATaskRunsToo) {
  runs.clear();
  Spawn(Parent, nullptr);
  RunAll();
  EXPECT_EQ(runs,
            (std::vector<std::string>{"parent", "child0", "parent again", "child1", "child done"}));
}

// Far more tasks than could live at once, each spawned as an earlier one finishes: a finished
// task's fiber must give its stack back (each one alive keeps two mappings, and a process has
// about 65,000).
constexpr int kTasks = 100000;
constexpr int kAlive = 1000;
int spawned = 0;
int alive = 0;
int mostAlive = 0;
int finished = 0;

void Relay(void*) {
  Yield();
  --alive;
  ++finished;
  if (spawned < kTasks) {
    ++spawned;
    ++alive;
    Spawn(Relay, nullptr);
    if (alive > mostAlive) mostAlive = alive;
  }
}

TEST(Lab, AHundredThousandTasksRunAsEarlierOnesFinish) {
  for (; spawned < kAlive; ++spawned, ++alive) Spawn(Relay, nullptr);
  mostAlive = alive;
  RunAll();
  EXPECT_EQ(finished, kTasks);
  EXPECT_LE(mostAlive, kAlive);
}

}  // namespace
