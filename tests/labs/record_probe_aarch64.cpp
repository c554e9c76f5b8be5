// The record lab's probe on AArch64: the call left its return address in x30, not on the stack,
// so it is found from the call itself, registers_switch's blr x2 (registers_aarch64.S), whose
// next instruction is where the call returns to.
#include <cstdint>

#include "record_probe.h"
#include "registers.h"

std::uintptr_t ReturnAddress(std::uintptr_t) {
  constexpr std::uint32_t kBlrX2 = 0xd63f0040;
  const auto* code = reinterpret_cast<const std::uint32_t*>(&registers_switch);
  for (int i = 0; i < 256; ++i) {
    if (code[i] == kBlrX2) return reinterpret_cast<std::uintptr_t>(code + i + 1);
  }
  return 0;
}
