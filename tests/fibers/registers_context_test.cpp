// The register test (registers_test.cpp) on the processor's switch routine (context.h) alone.
// SwitchToFiber around it could hide a register that it does not give back: compiled code may
// save a register itself (on 32-bit x86 SwitchToFiber keeps the global offset table's address in
// ebx, and saves and restores the caller's ebx to do so). Here the test drives the routine as the
// fiber layer does, with a stack from the layer and the checkers told of every switch.
#include <gtest/gtest.h>

#include "context.h"
#include "fiber_checkers.h"
#include "fiber_stack.h"
#include "registers.h"

namespace {

struct Side {
  void* stackPointer = nullptr;  // where fiber_switch left it while the side is suspended
  CheckedStack checked;
};
Side mainSide;
Side otherSide;
RegisterFile* otherRegisters = nullptr;

void SwitchWithPatterns(RegisterFile& registers, Side& from, Side& to) {
  void* frames = nullptr;
  StartSwitch(from.checked, to.checked, &frames);
  registers_switch(registers.loaded, registers.found, reinterpret_cast<const void*>(&fiber_switch),
                   &from.stackPointer, to.stackPointer);
  FinishSwitch(frames);
}

// Every switch it makes back to the main side is made with its own patterns and modes loaded.
void FIBER_ROUTINE OverwriteEveryRegister(FiberHandle) {
  FinishSwitch(nullptr);
  for (;;) SwitchWithPatterns(*otherRegisters, otherSide, mainSide);
}

void PrepareSide(RegisterFile& registers) {
  otherRegisters = &registers;
  FiberStack stack;
  ASSERT_TRUE(AllocateFiberStack(64 * 1024, stack));
  RegisterStack(otherSide.checked, stack.lowest, stack.top);
  otherSide.stackPointer = fiber_prepare(stack.lowest, stack.top, OverwriteEveryRegister, nullptr);
}

void SwitchToOtherSide(RegisterFile& registers) {
  SwitchWithPatterns(registers, mainSide, otherSide);
}

INSTANTIATE_TEST_SUITE_P(Through, Registers,
                         testing::Values(RegisterSwitch{"TheSwitchRoutine", "the main side",
                                                        "the other side", PrepareSide,
                                                        SwitchToOtherSide}),
                         RegisterSwitchName);

}  // namespace
