// Tests of the preemptive scheduler (preempt.h). The ticks that take the processor are raised
// by the tests at chosen points, never left to a timer's timing: from a helper thread once the
// task it aims at is seen spinning, or by the task itself in the middle of a critical section.
// A tick that should take the processor and does not is found by the work the spinning task
// goes on doing after it, not by a clock, so a slow or loaded machine changes nothing but the
// time the tests take.
#include "preempt.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/time.h>

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "fiber.h"

namespace {

constexpr int kMaxTasks = 3;
// Rounds a spinning task makes after a tick before the tick is taken not to have taken the
// processor: far more than any delivery needs (the kernel delivers a signal at the target's
// next return to user mode, within microseconds), and still a fraction of a second.
constexpr long kRoundsNotTaken = 1L << 26;

// What the spinning tasks and the helper thread share. Atomics, because the helper thread
// reads them while a task writes them; relaxed, so that each is a plain load or store and the
// spinning loop stays free of calls.
std::atomic<int> spinning{-1};              // the task spinning now
std::atomic<long> rounds[kMaxTasks];        // each task's rounds so far
std::atomic<long> loopsEntered[kMaxTasks];  // how often each entered its loop
std::atomic<bool> stop{false};              // tells the spinning tasks to end
std::atomic<bool> runAllReturned{false};    // no task runs any more
volatile std::sig_atomic_t strayTicks = 0;  // ticks that came to the tests' own handler

void CountStrayTick(int) { strayTicks = strayTicks + 1; }

// Every switch the scheduler makes, counted on its way to SwitchToFiber (switch_count.h): a
// switch a tick can interrupt half-way leaves the fibers' records
// torn, at a place no test can aim a tick at, so the tests check the cause instead, every
// switch made with the tick unblocked.
std::atomic<int> switches{0};
std::atomic<int> switchesUnblocked{0};
// Set by a test's last task as it ends: the switch that comes back from it raises a tick, as
// one that comes while the scheduler finishes, once.
std::atomic<bool> tickAfterTheLastTask{false};

bool TickBlocked();

}  // namespace

void CountedSwitchToFiber(FiberHandle fiber) {
  switches.store(switches.load() + 1);
  if (!TickBlocked()) switchesUnblocked.store(switchesUnblocked.load() + 1);
  SwitchToFiber(fiber);
  if (tickAfterTheLastTask.exchange(false)) raise(kTickSignal);
}

namespace {

bool TickBlocked() {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, kTickSignal) == 1;
}

// Each test starts afresh, and with a handler of its own for the tick, so that a tick that
// finds no handler of the scheduler's is counted instead of ending the process, and RunAll
// can be seen to put it back.
class Preempt : public ::testing::Test {
 protected:
  void SetUp() override {
    spinning = -1;
    for (int i = 0; i < kMaxTasks; ++i) {
      rounds[i] = 0;
      loopsEntered[i] = 0;
    }
    stop = false;
    runAllReturned = false;
    struct sigaction action = {};
    action.sa_handler = CountStrayTick;
    sigemptyset(&action.sa_mask);
    sigaction(kTickSignal, &action, nullptr);
    // With the tick unblocked, as a program starts; a tick an earlier test left pending comes
    // here, and is not counted.
    sigset_t tick;
    sigemptyset(&tick);
    sigaddset(&tick, kTickSignal);
    pthread_sigmask(SIG_UNBLOCK, &tick, nullptr);
    strayTicks = 0;
    switches = 0;
    switchesUnblocked = 0;
    tickAfterTheLastTask = false;
  }
};

// Spins until told to stop, making no call and polling no flag of the scheduler's: only a tick
// can take the processor from it. The loop keeps a value in integer registers and one in
// floating-point registers, which no call preserves: whenever a tick interrupts it, the task
// goes on with them only if it resumes inside this loop with the registers the signal's frame
// saved. Returns whether both still agree with the rounds made.
[[gnu::noinline]] bool SpinUntilStopped(int me) {
  loopsEntered[me].store(loopsEntered[me].load(std::memory_order_relaxed) + 1,
                         std::memory_order_relaxed);
  std::uint64_t value = 1;
  double half = 0;
  long made = 0;
  while (!stop.load(std::memory_order_relaxed)) {
    value = value * 6364136223846793005u + 1442695040888963407u;
    half += 0.5;
    ++made;
    rounds[me].store(made, std::memory_order_relaxed);
    spinning.store(me, std::memory_order_relaxed);
  }
  std::uint64_t expected = 1;
  for (long i = 0; i < made; ++i) expected = expected * 6364136223846793005u + 1442695040888963407u;
  return value == expected && half == 0.5 * static_cast<double>(made);
}

void Pause() {
  const timespec moment = {0, 100000};
  nanosleep(&moment, nullptr);
}

// The helper thread: raises `ticks` ticks at the tasks' thread, each once the task it aims at
// spins, and records which task spins after each. Stops the tasks when done, or at the first
// tick that did not take the processor.
struct Ticker {
  pthread_t target;
  int ticks;
  std::vector<int> after;  // the task spinning after each tick that took the processor
  long firstTakenAt = -1;  // the rounds of the task tick 1 took the processor from
  std::string failure;
  std::thread thread;

  Ticker(int count) : target(pthread_self()), ticks(count) {
    // The helper must not take the ticks itself, nor a timer's signal meant for the tasks.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    thread = std::thread([this] { Run(); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }

  void Run() {
    while (spinning.load() < 0 && !runAllReturned) Pause();
    for (int tick = 1; tick <= ticks; ++tick) {
      const int from = spinning.load();
      const long at = rounds[from].load();
      const int switchesBefore = switches.load();
      pthread_kill(target, kTickSignal);
      while (spinning.load() == from && rounds[from].load() - at < kRoundsNotTaken &&
             !runAllReturned)
        Pause();
      const int now = spinning.load();
      if (runAllReturned) {
        failure = "RunAll returned before tick " + std::to_string(tick) + " was taken";
        break;
      }
      if (now == from && switches.load() != switchesBefore) {
        failure = "tick " + std::to_string(tick) + " took the processor from task " +
                  std::to_string(from) + ", and the scheduler gave it back to the same task";
        break;
      }
      if (now == from) {
        failure = "tick " + std::to_string(tick) + " did not take the processor from task " +
                  std::to_string(from) + ": it spun on for " + std::to_string(kRoundsNotTaken) +
                  " rounds";
        break;
      }
      after.push_back(now);
      if (tick == 1) firstTakenAt = rounds[from].load();
    }
    stop = true;
  }

  void Join() { thread.join(); }
};

struct SpinningTask {
  int me;
  bool tickBlockedAtStart;
  bool finished;
  bool registersKept;
  long roundsAtEnd;
};

void Spin(void* argument) {
  auto* task = static_cast<SpinningTask*>(argument);
  task->tickBlockedAtStart = TickBlocked();
  task->registersKept = SpinUntilStopped(task->me);
  task->roundsAtEnd = rounds[task->me].load();
  task->finished = true;
}

struct RoundRobinCase {
  int tasks;
  int ticks;
  std::vector<int> after;  // the task that spins after each tick
};

void PrintTo(const RoundRobinCase& c, std::ostream* out) {
  *out << c.tasks << " tasks, " << c.ticks << " ticks";
}

class TicksTakeTheProcessor : public Preempt,
                              public ::testing::WithParamInterface<RoundRobinCase> {};

// The tasks spin, never yielding; each tick takes the processor from the one spinning and the
// next, round-robin, spins on. A task taken from gets the processor back at its turn, inside
// its loop, with its registers.
TEST_P(TicksTakeTheProcessor, RoundRobinFromTasksThatNeverYield) {
  const RoundRobinCase& c = GetParam();
  std::vector<SpinningTask> tasks(c.tasks);
  for (int i = 0; i < c.tasks; ++i) {
    tasks[i] = {i, true, false, false, 0};
    Spawn(Spin, &tasks[i]);
  }
  Ticker ticker(c.ticks);
  RunAll(0);
  runAllReturned = true;
  ticker.Join();

  EXPECT_EQ(ticker.failure, "");
  EXPECT_EQ(ticker.after, c.after)
      << "which task spun after each tick (tasks 0 to " << c.tasks - 1 << ", round-robin from 0)";
  for (const SpinningTask& task : tasks) {
    SCOPED_TRACE("task " + std::to_string(task.me));
    // A task's first switch came from the scheduler, maybe from its handler: a tick left
    // blocked there lets no further tick take the processor from it.
    EXPECT_FALSE(task.tickBlockedAtStart) << "the task started with the tick blocked";
    EXPECT_TRUE(task.finished) << "the task never got the processor back";
    EXPECT_TRUE(!task.finished || task.registersKept)
        << "the task's registers changed while it was taken from: it did not resume inside "
           "its loop as the signal's frame left it";
    EXPECT_EQ(loopsEntered[task.me].load(), 1) << "the task's loop was entered again";
  }
  // Task 0 spun first, was taken from by tick 1, and spun on after the others: it resumed
  // inside its one loop, where the tick had interrupted it.
  EXPECT_GT(tasks[0].roundsAtEnd, ticker.firstTakenAt)
      << "task 0 made no round after tick 1 took the processor from it";
  EXPECT_EQ(strayTicks, 0) << "ticks reached no handler of the scheduler's";
}

INSTANTIATE_TEST_SUITE_P(Tasks, TicksTakeTheProcessor,
                         ::testing::Values(RoundRobinCase{2, 4, {1, 0, 1, 0}},
                                           RoundRobinCase{3, 7, {1, 2, 0, 1, 2, 0, 1}}),
                         [](const ::testing::TestParamInfo<RoundRobinCase>& info) {
                           return std::to_string(info.param.tasks) + "Tasks";
                         });

// The shared counter. Each round reads it, is interrupted by a tick at the worst place, before
// writing it back, and writes it: inside Lock and Unlock the tick must wait until Unlock, or the
// other task reads the same value and one of the updates is lost.
constexpr int kRounds = 200;
long counter = 0;
std::vector<int> updaters;  // which task made each update, in order

void AddUnderLock(void* argument) {
  const int me = *static_cast<int*>(argument);
  for (int round = 0; round < kRounds; ++round) {
    Lock();
    const long seen = counter;
    raise(kTickSignal);
    counter = seen + 1;
    updaters.push_back(me);  // allocates: inside the critical section too
    Unlock();
  }
}

TEST_F(Preempt, NoUpdateLostToATickInsideLock) {
  counter = 0;
  updaters.clear();
  int ids[2] = {0, 1};
  Spawn(AddUnderLock, &ids[0]);
  Spawn(AddUnderLock, &ids[1]);
  RunAll(0);

  EXPECT_EQ(counter, 2 * kRounds) << 2 * kRounds - counter << " updates lost";
  // The tick raised inside each round took the processor at its Unlock: the rounds alternate.
  int alternations = 0;
  for (std::size_t i = 1; i < updaters.size(); ++i) alternations += updaters[i] != updaters[i - 1];
  EXPECT_EQ(alternations, 2 * kRounds - 1)
      << "a tick held off by Lock must take the processor at Unlock";
  EXPECT_EQ(strayTicks, 0) << "ticks reached no handler of the scheduler's";
}

// Every switch the scheduler makes, from the handler, in RunAll, at a task's end or at Unlock,
// is made with the tick blocked: the spinning tasks' round-robin, then the shared counter.
TEST_F(Preempt, EverySwitchIsMadeWithTheTickBlocked) {
  SpinningTask tasks[2] = {{0, true, false, false, 0}, {1, true, false, false, 0}};
  Spawn(Spin, &tasks[0]);
  Spawn(Spin, &tasks[1]);
  Ticker ticker(4);
  RunAll(0);
  runAllReturned = true;
  ticker.Join();
  counter = 0;
  updaters.clear();
  int ids[2] = {0, 1};
  Spawn(AddUnderLock, &ids[0]);
  Spawn(AddUnderLock, &ids[1]);
  RunAll(0);

  EXPECT_GT(switches.load(), 0) << "no switch went through the tests' count of switches";
  EXPECT_EQ(switchesUnblocked.load(), 0)
      << "switches made with the tick unblocked, of " << switches.load()
      << ": a tick could have come in the middle of them";
}

// With a real timer, and no helper: one task spins until the other has run, which only a tick
// makes possible. The result depends on no timing, only on the timer firing at all. Then
// RunAll leaves the timer stopped, the tests' handler in place and the mask as it was.
std::atomic<bool> otherRan{false};
bool otherRanWhileSpinning = false;

// Gives up after far more rounds than a millisecond's ticks allow, so that a scheduler that
// never takes the processor fails the test instead of hanging it.
void SpinUntilOtherRan(void*) {
  long made = 0;
  while (!otherRan.load(std::memory_order_relaxed) && made < 4 * kRoundsNotTaken) ++made;
  otherRanWhileSpinning = otherRan.load();
}

void SetOtherRan(void*) { otherRan = true; }

TEST_F(Preempt, TheTimerTakesTheProcessorAndIsStoppedAfter) {
  otherRan = false;
  otherRanWhileSpinning = false;
  Spawn(SpinUntilOtherRan, nullptr);
  Spawn(SetOtherRan, nullptr);
  RunAll(1000);

  EXPECT_TRUE(otherRanWhileSpinning)
      << "the timer's ticks never took the processor from the spinning task";
  struct itimerval timer;
  getitimer(ITIMER_REAL, &timer);
  EXPECT_EQ(timer.it_value.tv_sec, 0);
  EXPECT_EQ(timer.it_value.tv_usec, 0) << "the timer still runs after RunAll";
  struct sigaction now;
  sigaction(kTickSignal, nullptr, &now);
  EXPECT_EQ(now.sa_handler, CountStrayTick) << "RunAll did not put the handler back";
  EXPECT_FALSE(TickBlocked()) << "RunAll did not put the signal mask back";
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, kTickSignal)) << "a tick is left pending after RunAll";
  EXPECT_EQ(strayTicks, 0);
}

// A tick that comes after the last task has ended, while the scheduler finishes, is the
// scheduler's: RunAll leaves none pending for the handler it puts back.
void EndWithATickToCome(void*) { tickAfterTheLastTask = true; }

TEST_F(Preempt, NoTickLeftPendingWhenRunAllReturns) {
  Spawn(EndWithATickToCome, nullptr);
  RunAll(0);

  EXPECT_FALSE(tickAfterTheLastTask) << "no switch came back from the last task";
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, kTickSignal)) << "a tick is left pending after RunAll";
  EXPECT_EQ(strayTicks, 0) << "a tick meant for the scheduler reached the handler put back";
}

}  // namespace
