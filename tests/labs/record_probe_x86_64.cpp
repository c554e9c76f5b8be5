// The record lab's probe on x86-64: the call pushed its return address right below the stack
// pointer it leaves once it returns.
#include "record_probe.h"

std::uintptr_t ReturnAddress(std::uintptr_t callSp) {
  return *reinterpret_cast<const std::uintptr_t*>(callSp - 8);
}
