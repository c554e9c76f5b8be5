// What the register test needs from a processor: a routine in assembly that loads a pattern into
// every register a call preserves, switches to another fiber and stores what it finds when the
// switch comes back (tests/fibers/registers_<processor>.S, named as the processor's switch is), and
// the table of those registers, in the routine's order (tests/fibers/registers_<processor>.cpp). A
// new processor needs just those two files, named in its entry of fibers/processors.json
// ("register_test").
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// What the routine finds in a register is compared only in the bits a call must preserve.
enum class RegisterKind {
  kPreserved,     // loaded with a pattern of its own on each fiber
  kStackPointer,  // not loaded: the value it had at the switch must come back
  kMode,          // a floating-point control register: each fiber sets modes of its own
};

struct Register {
  const char* name;
  RegisterKind kind;
  std::uint64_t kept;  // the bits compared: those a call preserves, narrower registers' low bits
  // For a kMode register: the modes the main fiber and the other fiber set. Both must be modes
  // that the processor, qemu and valgrind all keep as set.
  std::uint64_t mainModes = 0;
  std::uint64_t otherModes = 0;
  // Where the portable ucontext switch cannot keep the register: why. The test does not hold
  // that switch to it, and says when it finds the register lost.
  const char* ucontextLoss = nullptr;
};

// One slot per register, 64 bits wide whatever the register's width; a register wider than that
// (a vector register) takes a slot for every 64 bits.
inline constexpr std::size_t kMaxRegisters = 64;
using RegisterSlots = std::uint64_t[kMaxRegisters];

// The registers of this processor, in the order of the routine's slots.
extern const std::span<const Register> kRegisters;

// Calls switcher(first, second), the address of a switch in the platform's C calling convention
// (kernel32's stdcall on 32-bit Windows): SwitchToFiber(to), which ignores second, or
// fiber_switch(save, resume). Keeps the caller's registers, loads each register from loaded
// (writing the stack pointer's slot with its value at the switch instead), makes the call, and
// when it returns stores each register in found; then gives the caller its registers back.
extern "C" void registers_switch(RegisterSlots loaded, RegisterSlots found, const void* switcher,
                                 void* first, void* second);

// What one side loads before a switch and finds after it.
struct RegisterFile {
  RegisterSlots loaded = {};
  RegisterSlots found = {};
};

// A switch for the register test (registers_test.cpp) to drive between the main side and
// another one: SwitchToFiber on fibers, or the processor's switch routine alone on a stack of the
// fiber layer (registers_context_test.cpp). Each file instantiates the test for its switch.
struct RegisterSwitch {
  const char* name;      // the test's name: the switch it drives
  const char* mainSide;  // what its failures call the two sides
  const char* otherSide;
  // Makes the other side, ready to run: it switches back, every time with other loaded.
  void (*prepare)(RegisterFile& other);
  // Switches from the main side to the other one with registers loaded, and returns when the
  // other side switches back.
  void (*switchToOther)(RegisterFile& registers);

  friend void PrintTo(const RegisterSwitch& through, std::ostream* os) { *os << through.name; }
};

class Registers : public testing::TestWithParam<RegisterSwitch> {};

inline std::string RegisterSwitchName(const testing::TestParamInfo<RegisterSwitch>& info) {
  return info.param.name;
}
