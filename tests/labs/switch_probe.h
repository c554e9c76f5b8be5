// What the switch probe (switch_probe.cpp) needs of the processor: where a signal's context
// keeps the program counter, the stack pointer and the registers a call preserves.
#pragma once

#include <ucontext.h>

#include <cstddef>
#include <cstdint>

struct MachineState {
  std::uintptr_t programCounter;
  std::uintptr_t stackPointer;
  const char* names[16];  // the preserved general registers, as the register table names them
  std::uint64_t values[16];
  std::size_t count;
};

MachineState StateAtSignal(const ucontext_t& context);
