// Every register a call preserves comes back from a switch as its side left it, whatever the
// other side did with it in the meantime: one test, driven through SwitchToFiber here and, on
// POSIX, through the switch routine alone (registers_context_test.cpp). A routine in assembly
// (registers.h) loads and stores the registers, so that the test does not depend on what the
// compiler keeps where.
#include "registers.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "fiber.h"
#include "target.h"
#include "thread_fiber.h"

namespace {

#if defined(VLAKNA_UCONTEXT)
constexpr bool kUcontextSwitch = true;
#else
constexpr bool kUcontextSwitch = false;
#endif

// Distinct in every register and on either fiber, also in the low 32 bits (the multiplier is
// odd), so that a register restored from the wrong slot shows as surely as one not restored.
std::uint64_t Pattern(std::size_t index, int fiber) {
  return 0x9E3779B97F4A7C15u * (2 * index + static_cast<std::size_t>(fiber) + 1);
}

std::string Hex(std::uint64_t value) {
  char text[19];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// The patterns and modes of the main side (fiber 0) or of the other side (fiber 1).
RegisterFile Loading(int fiber) {
  RegisterFile result;
  for (std::size_t i = 0; i < kRegisters.size(); ++i) {
    const Register& reg = kRegisters[i];
    result.loaded[i] = reg.kind == RegisterKind::kMode
                           ? (fiber == 0 ? reg.mainModes : reg.otherModes)
                           : Pattern(i, fiber) & reg.kept;
  }
  return result;
}

// Fails, naming each register, unless side found every register as it loaded it. sharer is the
// side that switched back to it, whose modes it finds where fibers share them.
void ExpectGivenBack(const RegisterFile& side, const std::string& sideName,
                     const RegisterFile& sharer) {
  std::string declaredLost;
  std::string why;
  for (std::size_t i = 0; i < kRegisters.size(); ++i) {
    const Register& reg = kRegisters[i];
    const std::uint64_t before = side.loaded[i] & reg.kept;
    const std::uint64_t after = side.found[i] & reg.kept;
    if (kUcontextSwitch && reg.ucontextLoss != nullptr) {
      if (after != before) {
        declaredLost += declaredLost.empty() ? reg.name : std::string(", ") + reg.name;
        why = reg.ucontextLoss;
      }
    } else if (reg.kind == RegisterKind::kMode && !kFloatingPointModesPerFiber) {
      const std::uint64_t shared = sharer.loaded[i] & reg.kept;
      if (after != shared) {
        ADD_FAILURE() << reg.name << " on " << sideName << ": " << Hex(after)
                      << " after the switch, where the fibers share the modes set last, "
                      << Hex(shared);
      }
    } else if (after != before) {
      ADD_FAILURE() << reg.name << " not given back to " << sideName << ": " << Hex(before)
                    << " before the switch, " << Hex(after) << " after it";
    }
  }
  if (!declaredLost.empty()) {
    std::printf("Lost on %s, as declared for the ucontext switch (%s): %s\n", sideName.c_str(),
                why.c_str(), declaredLost.c_str());
  }
}

RegisterFile other;

TEST_P(Registers, GiveBackEveryRegisterACallPreserves) {
  const RegisterSwitch& through = GetParam();
  ASSERT_LE(kRegisters.size(), kMaxRegisters);
  other = Loading(1);
  RegisterFile first = Loading(0);
  RegisterFile second = Loading(0);
  ASSERT_NO_FATAL_FAILURE(through.prepare(other));
  // The other side starts, loads its own patterns and switches back.
  through.switchToOther(first);
  // It resumes in its own switch, finds its registers and switches back again.
  through.switchToOther(second);
  const std::string mainSide = through.mainSide;
  ExpectGivenBack(first, mainSide, other);
  ExpectGivenBack(second, mainSide + ", the second time", other);
  ExpectGivenBack(other, through.otherSide, second);
}

// Through SwitchToFiber, whichever switch the build has.
RegisterFile* fiberRegisters = nullptr;
FiberHandle otherFiber = nullptr;

void SwitchWithPatterns(RegisterFile& registers, FiberHandle to) {
  registers_switch(registers.loaded, registers.found, reinterpret_cast<const void*>(&SwitchToFiber),
                   to, nullptr);
}

// Every switch it makes back to the main fiber is made with its own patterns and modes loaded.
void FIBER_ROUTINE OverwriteEveryRegister(FiberHandle mainFiber) {
  for (;;) SwitchWithPatterns(*fiberRegisters, mainFiber);
}

void PrepareFiber(RegisterFile& registers) {
  fiberRegisters = &registers;
  const FiberHandle mainFiber = ThreadFiber();
  otherFiber = CreateFiber(0, OverwriteEveryRegister, mainFiber);
}

void SwitchToOtherFiber(RegisterFile& registers) { SwitchWithPatterns(registers, otherFiber); }

INSTANTIATE_TEST_SUITE_P(Through, Registers,
                         testing::Values(RegisterSwitch{"SwitchToFiber", "the main fiber",
                                                        "the other fiber", PrepareFiber,
                                                        SwitchToOtherFiber}),
                         RegisterSwitchName);

// A new fiber starts with the floating-point modes its creator has when it creates it, as on
// Windows, and keeps them across switches, whatever its creator sets meanwhile: shown by the
// rounding mode, which fesetround sets in every control register that rounds (on x86 MXCSR for
// the double arithmetic and the x87 control word, which fegetround reads).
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
    for (double q : rounded.quotients) *os << " " << Hex(std::bit_cast<std::uint64_t>(q));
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
