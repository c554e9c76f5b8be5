// Every register a call preserves comes back from a switch as its side left it, whatever the
// other side did with it in the meantime: one test, driven through SwitchToFiber here and, on
// POSIX, through the switch routine alone (registers_context_test.cpp). A routine in assembly
// (registers.h) loads and stores the registers, so that the test does not depend on what the
// compiler keeps where.
#include "registers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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

}  // namespace
