// What the record lab's probe (record_probe.cpp) needs of the processor beyond the switch
// probe's (switch_probe.h): where a call of the switch returns to.
#pragma once

#include <cstdint>

// The address a call that leaves the stack pointer callSp once it returns goes back to, as the
// call left it (on the stack, or from the call instruction itself where a link register holds it).
std::uintptr_t ReturnAddress(std::uintptr_t callSp);
