// The switch probe's view of a signal's context on AArch64 Linux.
#include "switch_probe.h"

MachineState StateAtSignal(const ucontext_t& context) {
  const mcontext_t& m = context.uc_mcontext;
  MachineState state{
      m.pc,
      m.sp,
      {"x19", "x20", "x21", "x22", "x23", "x24", "x25", "x26", "x27", "x28", "x29 (frame pointer)"},
      {},
      11};
  for (std::size_t i = 0; i < state.count; ++i) state.values[i] = m.regs[19 + i];
  return state;
}
