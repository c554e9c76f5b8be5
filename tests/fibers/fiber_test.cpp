// The fiber services on their own: start parameters, switching among several fibers, memory and
// registers across switches, floating-point state, and what happens at the limits.
#include "fiber.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include "target.h"
#include "thread_fiber.h"

namespace {

// The thread's own fiber. Every test asks for it on the main fiber first, before it creates any.
FiberHandle mainFiber() {
  static const FiberHandle thread = ThreadFiber();
  return thread;
}

struct StartRecord {
  void* received = nullptr;
  int runs = 0;
};
StartRecord start;

void FIBER_ROUTINE RecordStart(FiberHandle parameter) {
  start.received = parameter;
  ++start.runs;
  SwitchToFiber(mainFiber());
}

TEST(Fiber, ConvertThreadToFiberMakesTheRunningFiber) {
  EXPECT_NE(mainFiber(), nullptr);
  EXPECT_EQ(mainFiber(), GetCurrentFiber());
}

TEST(Fiber, StartRoutineRunsOnlyAtTheFirstSwitchAndGetsItsParameter) {
  int marker = 0;
  start = {};
  mainFiber();
  FiberHandle fiber = CreateFiber(0, RecordStart, &marker);
  EXPECT_EQ(start.runs, 0) << "a new fiber must not run before something switches to it";
  SwitchToFiber(fiber);
  EXPECT_EQ(start.runs, 1);
  EXPECT_EQ(start.received, &marker);
}

// A ring of fibers passes a token round and round; each fiber keeps a running sum in a local
// variable, which must survive every one of its switches.
constexpr int kRingSize = 4;
constexpr int kLaps = 5000;
FiberHandle ring[kRingSize + 1];  // ring[kRingSize] is the main fiber
std::vector<int> visits;
std::int64_t sums[kRingSize];

void FIBER_ROUTINE RingMember(FiberHandle parameter) {
  const int self = static_cast<int>(reinterpret_cast<std::intptr_t>(parameter));
  std::int64_t sum = 0;
  for (int lap = 0; lap < kLaps; ++lap) {
    visits.push_back(self);
    sum += lap * (self + 1);
    SwitchToFiber(ring[self + 1]);
  }
  sums[self] = sum;
  SwitchToFiber(ring[self + 1]);
}

TEST(Fiber, ManySwitchesAmongSeveralFibersKeepOrderAndLocals) {
  visits.clear();
  ring[kRingSize] = mainFiber();
  for (int i = 0; i < kRingSize; ++i) {
    ring[i] = CreateFiber(0, RingMember, reinterpret_cast<void*>(static_cast<std::intptr_t>(i)));
  }
  // The last member hands the token to the main fiber, which passes it on to the first.
  for (int lap = 0; lap <= kLaps; ++lap) {
    SwitchToFiber(ring[0]);
  }
  ASSERT_EQ(visits.size(), std::size_t{kRingSize} * kLaps);
  for (std::size_t i = 0; i < visits.size(); ++i) {
    ASSERT_EQ(visits[i], static_cast<int>(i % kRingSize)) << "at visit " << i;
  }
  const std::int64_t lapSum = std::int64_t{kLaps} * (kLaps - 1) / 2;
  for (int i = 0; i < kRingSize; ++i) {
    EXPECT_EQ(sums[i], lapSum * (i + 1)) << "fiber " << i;
  }
}

// Stores made by one fiber are seen by the next, in both directions.
int shared = 0;

void FIBER_ROUTINE Echo(FiberHandle other) {
  for (;;) {
    shared = shared * 2 + 1;
    SwitchToFiber(other);
  }
}

TEST(Fiber, ValueStoredBeforeASwitchIsSeenAfterIt) {
  FiberHandle echo = CreateFiber(0, Echo, mainFiber());
  for (int i = 0; i < 10; ++i) {
    shared = i;
    SwitchToFiber(echo);
    ASSERT_EQ(shared, 2 * i + 1);
  }
}

// Many values live across a switch, more than the caller-saved registers could hold: an
// optimising compiler keeps them in the registers that a call preserves, which the other fiber
// uses for its own work in the meantime.
int Churn(int seed) {
  volatile int v[16];
  for (int i = 0; i < 16; ++i) v[i] = seed * i;
  int s = 0;
  for (int i = 0; i < 16; ++i) s += v[i];
  return s;
}

void FIBER_ROUTINE Churner(FiberHandle other) {
  for (int round = 0;; ++round) {
    shared = Churn(round);
    SwitchToFiber(other);
  }
}

TEST(Fiber, ValuesLiveAcrossSwitchesSurvive) {
  FiberHandle churner = CreateFiber(0, Churner, mainFiber());
  volatile int seed = 3;  // unknown to the compiler, so nothing below folds to a constant
  const std::int64_t s = seed;
  std::int64_t a = s, b = 2 * s, c = 3 * s, d = 4 * s, e = 5 * s, f = 6 * s, g = 7 * s;
  double x = 0.5 * static_cast<double>(s), y = 0.25 * x, z = 0.125 * y;
  for (int i = 0; i < 100; ++i) {
    SwitchToFiber(churner);
    a += 1, b += 2, c += 3, d += 4, e += 5, f += 6, g += 7;
    x += 0.5, y += 0.25, z += 0.125;
  }
  EXPECT_EQ(a, s + 100);
  EXPECT_EQ(b, 2 * s + 200);
  EXPECT_EQ(c, 3 * s + 300);
  EXPECT_EQ(d, 4 * s + 400);
  EXPECT_EQ(e, 5 * s + 500);
  EXPECT_EQ(f, 6 * s + 600);
  EXPECT_EQ(g, 7 * s + 700);
  EXPECT_DOUBLE_EQ(x, 1.5 + 50);
  EXPECT_DOUBLE_EQ(y, 0.375 + 25);
  EXPECT_DOUBLE_EQ(z, 0.046875 + 12.5);
}

// The floating-point modes belong to the fiber that set them.
int roundingInFiber = -1;

void FIBER_ROUTINE SetOwnRounding(FiberHandle other) {
  for (;;) {
    roundingInFiber = std::fegetround();
    std::fesetround(FE_DOWNWARD);
    SwitchToFiber(other);
  }
}

TEST(Fiber, RoundingModeSetInOneFiberDoesNotLeakIntoAnother) {
  if (!kFloatingPointModesPerFiber) {
    GTEST_SKIP() << "fibers here share the floating-point modes of their thread";
  }
  const int saved = std::fegetround();
  FiberHandle other = CreateFiber(0, SetOwnRounding, mainFiber());
  std::fesetround(FE_UPWARD);
  SwitchToFiber(other);
  const int mainAfterFirst = std::fegetround();
  SwitchToFiber(other);
  const int fiberOnReturn = roundingInFiber;
  std::fesetround(saved);
  EXPECT_EQ(mainAfterFirst, FE_UPWARD);
  EXPECT_EQ(fiberOnReturn, FE_DOWNWARD);
}

// Floating-point and vector work inside a fiber: aligned vector loads and stores fault on a
// misaligned stack, and the results must match the same work done on the main fiber.
struct alignas(32) Block {
  double values[8];
};

double VectorWork() {
  Block blocks[4];
  for (int b = 0; b < 4; ++b) {
    for (int i = 0; i < 8; ++i) blocks[b].values[i] = std::sqrt(static_cast<double>(b * 8 + i));
  }
  double total = 0;
  for (const Block& block : blocks) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&block) % alignof(Block), 0u);
    total = std::accumulate(std::begin(block.values), std::end(block.values), total);
  }
  return total;
}

double fiberResult = 0;
// The compiler trusts the ABI's stack alignment and does not realign for 16-byte locals; reading
// the address back through a volatile keeps it from assuming the answer.
volatile std::uintptr_t entryLocal = 0;

void FIBER_ROUTINE DoVectorWork(FiberHandle other) {
  alignas(16) char local[16] = {};
  entryLocal = reinterpret_cast<std::uintptr_t>(local);
  fiberResult = VectorWork();
  SwitchToFiber(other);
}

TEST(Fiber, FloatingPointAndAlignedVectorWorkInsideAFiber) {
  FiberHandle worker = CreateFiber(0, DoVectorWork, mainFiber());
  SwitchToFiber(worker);
  EXPECT_EQ(entryLocal % 16, 0u) << "the start routine was entered on a misaligned stack";
  EXPECT_DOUBLE_EQ(fiberResult, VectorWork());
}

// Throwing and catching an exception unwinds the frames of the fiber that threw and nothing
// else: the locals of a suspended fiber keep their values, however much the other fiber throws
// and calls in the meantime.
struct Thrown {};

[[gnu::noinline]] void ThrowFrom(int depth) {
  volatile char frame[256];
  frame[0] = static_cast<char>(depth);
  if (frame[0] == 0) throw Thrown{};
  ThrowFrom(depth - 1);
}

// Locals whose address escapes live in memory, not in registers.
[[gnu::noinline]] int Sum(const volatile int* values, int count) {
  int sum = 0;
  for (int i = 0; i < count; ++i) sum += values[i];
  return sum;
}

[[gnu::noinline]] int FreshFrame(int seed) {
  volatile int values[64];
  for (int i = 0; i < 64; ++i) values[i] = seed;
  return Sum(values, 64);
}

constexpr int kKept = 64;
int keptSumBefore = -1;
int keptSumAfter = -1;

void FIBER_ROUTINE KeepLocalsWhileSuspended(FiberHandle other) {
  volatile int values[kKept];
  for (int i = 0; i < kKept; ++i) values[i] = 7 * i;
  try {
    ThrowFrom(3);
  } catch (const Thrown&) {
  }
  keptSumBefore = Sum(values, kKept);
  SwitchToFiber(other);
  keptSumAfter = Sum(values, kKept);
  SwitchToFiber(other);
}

TEST(Fiber, ExceptionsOnOneFiberLeaveTheLocalsOfAnotherIntact) {
  FiberHandle keeper = CreateFiber(0, KeepLocalsWhileSuspended, mainFiber());
  SwitchToFiber(keeper);
  int caught = 0;
  for (int i = 0; i < 100; ++i) {
    try {
      ThrowFrom(3);
    } catch (const Thrown&) {
      ++caught;
    }
    FreshFrame(i);
  }
  SwitchToFiber(keeper);
  EXPECT_EQ(caught, 100);
  EXPECT_EQ(keptSumBefore, 7 * kKept * (kKept - 1) / 2);
  EXPECT_EQ(keptSumAfter, keptSumBefore);
}

}  // namespace
