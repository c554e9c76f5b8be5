// The switch probe's view of a signal's context on x86-64 Linux.
#include "switch_probe.h"

// Reads the interrupted registers from the context's gregs array. Names and values pair up by
// position, so a register added to one list needs the same place in the other and a higher count.
MachineState StateAtSignal(const ucontext_t& context) {
  const greg_t* r = context.uc_mcontext.gregs;
  return {static_cast<std::uintptr_t>(r[REG_RIP]),
          static_cast<std::uintptr_t>(r[REG_RSP]),
          {"rbx", "rbp", "r12", "r13", "r14", "r15"},
          {static_cast<std::uint64_t>(r[REG_RBX]), static_cast<std::uint64_t>(r[REG_RBP]),
           static_cast<std::uint64_t>(r[REG_R12]), static_cast<std::uint64_t>(r[REG_R13]),
           static_cast<std::uint64_t>(r[REG_R14]), static_cast<std::uint64_t>(r[REG_R15])},
          6};
}
