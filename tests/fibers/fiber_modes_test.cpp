// The floating-point modes of a new fiber: its creator's when it creates it, as on Windows,
// kept across switches whatever its creator sets meanwhile. Shown by the rounding mode, which
// fesetround sets in every control register that rounds (on x86 MXCSR, for the double
// arithmetic, and the x87 control word, which fegetround reads).
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>

#include "fiber.h"
#include "target.h"

namespace {

std::string Hex(double value) {
  char text[19];
  std::snprintf(text, sizeof text, "0x%llx",
                static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(value)));
  return text;
}

struct RoundingChange {
  int atCreation;  // the creator's mode when it creates the fiber
  int afterwards;  // the one it sets right after
  const char* name;

  friend void PrintTo(const RoundingChange& change, std::ostream* os) { *os << change.name; }
};

// What a fiber sees of its rounding mode: the mode, and three quotients that tell all four
// modes apart.
struct Rounded {
  int mode;
  double quotients[3];

  bool operator==(const Rounded& other) const {
    return mode == other.mode && std::memcmp(quotients, other.quotients, sizeof quotients) == 0;
  }
  friend void PrintTo(const Rounded& rounded, std::ostream* os) {
    *os << "mode " << rounded.mode;
    for (double q : rounded.quotients) *os << " " << Hex(q);
  }
};

Rounded Observe() {
  volatile double one = 1, three = 3, ten = 10, minusOne = -1;
  Rounded result{std::fegetround(), {}};
  result.quotients[0] = one / three;
  result.quotients[1] = one / ten;
  result.quotients[2] = minusOne / three;
  return result;
}

struct Watched {
  FiberHandle creator;
  Rounded atStart;
  Rounded afterSwitches;
};

void FIBER_ROUTINE WatchRounding(FiberHandle parameter) {
  Watched& watched = *static_cast<Watched*>(parameter);
  watched.atStart = Observe();
  SwitchToFiber(watched.creator);
  watched.afterSwitches = Observe();
  for (;;) SwitchToFiber(watched.creator);
}

class NewFiberModes : public testing::TestWithParam<RoundingChange> {};

TEST_P(NewFiberModes, AreTheCreatorsAtCreationAndStayAcrossSwitches) {
  const RoundingChange change = GetParam();
  Watched watched{};
  Rounded created{}, changed{}, creatorAfterSwitch{}, creatorAtEnd{};
  bool ran = false;
  // On a thread of its own, which ends with its modes.
  std::thread thread([&] {
    if (std::fesetround(change.atCreation) != 0) return;
    created = Observe();
    watched.creator = ConvertThreadToFiber(nullptr);
    const FiberHandle fiber = CreateFiber(0, WatchRounding, &watched);
    if (watched.creator == nullptr || fiber == nullptr) return;
    if (std::fesetround(change.afterwards) != 0) return;
    changed = Observe();
    SwitchToFiber(fiber);
    creatorAfterSwitch = Observe();
    SwitchToFiber(fiber);
    creatorAtEnd = Observe();
    DeleteFiber(fiber);
    ran = ConvertFiberToThread() != FALSE;
  });
  thread.join();
  ASSERT_TRUE(ran) << "a mode could not be set, or a fiber made";
  ASSERT_NE(created, changed) << "the two modes must round differently";
  // Where fibers share their thread's modes, the fiber sees what its creator set last.
  const Rounded expected = kFloatingPointModesPerFiber ? created : changed;
  EXPECT_EQ(watched.atStart, expected) << "at the new fiber's start";
  EXPECT_EQ(watched.afterSwitches, expected) << "in the fiber, two switches later";
  EXPECT_EQ(creatorAfterSwitch, changed) << "in the creator, back from the fiber";
  EXPECT_EQ(creatorAtEnd, changed) << "in the creator, back from the fiber again";
}

INSTANTIATE_TEST_SUITE_P(
    Rounding, NewFiberModes,
    testing::Values(RoundingChange{FE_UPWARD, FE_DOWNWARD, "UpwardThenDownward"},
                    RoundingChange{FE_TOWARDZERO, FE_UPWARD, "TowardZeroThenUpward"},
                    RoundingChange{FE_DOWNWARD, FE_TONEAREST, "DownwardThenToNearest"},
                    RoundingChange{FE_TONEAREST, FE_TOWARDZERO, "ToNearestThenTowardZero"}),
    [](const testing::TestParamInfo<RoundingChange>& info) { return info.param.name; });

}  // namespace
