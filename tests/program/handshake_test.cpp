// The handshake between VlaknoA and VlaknoB, on real fibers, with its switches counted.
#include "handshake.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "fiber.h"
#include "thread_fiber.h"

int handshakeSwitches = 0;

namespace {

class Handshake : public testing::Test {
 protected:
  void SetUp() override {
    mainFiber = ThreadFiber();
    handshakeSwitches = 0;
  }
  FiberHandle mainFiber = nullptr;
};

TEST_F(Handshake, NormalRunEndsWithBothFlagsSetAfterExactlyTwoSwitches) {
  A = 0;
  B = 0;
  FiberHandle fiberA = CreateFiber(0, VlaknoA, mainFiber);
  VlaknoB(fiberA);
  EXPECT_EQ(A, 1);
  EXPECT_EQ(B, 1);
  EXPECT_EQ(handshakeSwitches, 2);
}

// A flag is set by any nonzero value, not only by 1.
class HandshakeFlagValue : public Handshake, public testing::WithParamInterface<std::int32_t> {};

TEST_P(HandshakeFlagValue, VlaknoBWithBAlreadySetNeitherStoresNorSwitches) {
  A = 0;
  B = GetParam();
  VlaknoB(nullptr);  // a switch to nowhere would crash: none must happen
  EXPECT_EQ(A, 0);
  EXPECT_EQ(B, GetParam());
  EXPECT_EQ(handshakeSwitches, 0);
}

TEST_P(HandshakeFlagValue, VlaknoAWithAAlreadySetReportsAndYieldsOnce) {
  A = GetParam();
  B = 0;
  FiberHandle fiberA = CreateFiber(0, VlaknoA, mainFiber);
  SwitchToFiber(fiberA);
  EXPECT_EQ(B, 1);
  EXPECT_EQ(A, GetParam());
  EXPECT_EQ(handshakeSwitches, 1);
}

INSTANTIATE_TEST_SUITE_P(SetValues, HandshakeFlagValue,
                         testing::Values(1, 2, -1, INT32_MAX, INT32_MIN));

TEST_F(Handshake, VlaknoAWaitsByYieldingAndRereadsAAfterEverySwitch) {
  A = 0;
  B = 0;
  FiberHandle fiberA = CreateFiber(0, VlaknoA, mainFiber);
  for (int pass = 1; pass <= 5; ++pass) {
    SwitchToFiber(fiberA);
    ASSERT_EQ(B, 0) << "VlaknoA reported before it had the go signal";
    ASSERT_EQ(handshakeSwitches, pass) << "VlaknoA must yield once per test of A";
  }
  A = 1;  // stored while fiber A is suspended: it must see it when it resumes
  SwitchToFiber(fiberA);
  EXPECT_EQ(B, 1);
  EXPECT_EQ(handshakeSwitches, 6);
}

// A partner for VlaknoB that takes its time: it checks the go signal, takes it back, and reports
// only on its third turn.
int partnerTurns = 0;
bool goSignalSeenEveryTurn = true;

void FIBER_ROUTINE SlowPartner(FiberHandle other) {
  for (;;) {
    ++partnerTurns;
    goSignalSeenEveryTurn = goSignalSeenEveryTurn && A == 1;
    A = 0;
    if (partnerTurns == 3) {
      B = 1;
    }
    SwitchToFiber(other);
  }
}

TEST_F(Handshake, VlaknoBGivesTheGoSignalBeforeEveryYieldUntilBIsSet) {
  A = 0;
  B = 0;
  partnerTurns = 0;
  goSignalSeenEveryTurn = true;
  FiberHandle partner = CreateFiber(0, SlowPartner, mainFiber);
  VlaknoB(partner);
  EXPECT_EQ(partnerTurns, 3);
  EXPECT_TRUE(goSignalSeenEveryTurn);
  EXPECT_EQ(B, 1);
  EXPECT_EQ(handshakeSwitches, 3);
}

}  // namespace
