// The processor's switch routine (context.h) on its own gives back every register a call
// preserves. SwitchToFiber around it could hide one that it does not: compiled code may save a
// register itself (on 32-bit x86 SwitchToFiber keeps the global offset table's address in ebx,
// and saves and restores the caller's ebx to do so). Here the test drives the routine as the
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
RegisterFile other;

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
  for (;;) SwitchWithPatterns(other, otherSide, mainSide);
}

TEST(Registers, TheSwitchRoutineGivesBackEveryRegisterACallPreserves) {
  ASSERT_LE(kRegisters.size(), kMaxRegisters);
  FiberStack stack;
  ASSERT_TRUE(AllocateFiberStack(64 * 1024, stack));
  RegisterStack(otherSide.checked, stack.lowest, stack.top);
  otherSide.stackPointer = fiber_prepare(stack.lowest, stack.top, OverwriteEveryRegister, nullptr);
  other = Loading(1);
  RegisterFile first = Loading(0);
  RegisterFile second = Loading(0);
  // The other side starts, loads its own patterns and switches back.
  SwitchWithPatterns(first, mainSide, otherSide);
  // It resumes in its own switch, finds its registers and switches back again.
  SwitchWithPatterns(second, mainSide, otherSide);
  ExpectGivenBack(first, "the main side", other);
  ExpectGivenBack(second, "the main side, the second time", other);
  ExpectGivenBack(other, "the other side", second);
}

}  // namespace
