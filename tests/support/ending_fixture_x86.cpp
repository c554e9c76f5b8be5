// The test of ending_fixture that passes and then faults on its way out, after GoogleTest has
// written its report: a static destructor leaves the stack pointer where no stack is, as one
// word written past a local can. The same instructions on 32-bit and 64-bit x86.
#include <gtest/gtest.h>

namespace {

bool corrupt_at_exit = false;

struct CorruptsTheStackAtExit {
  ~CorruptsTheStackAtExit() {
    // Used at once, before a frame pointer could put it back: the call's push faults.
    if (corrupt_at_exit) asm volatile("movl $8, %%esp\n\tcall 1f\n1:" ::: "memory");
  }
} corrupts_the_stack_at_exit;

}  // namespace

TEST(Ends, PassesThenCorruptsTheStackAtExit) { corrupt_at_exit = true; }
