// The portable fiber switch, on the system's ucontext functions, for processors that have no
// switch routine of their own. Slower than those (swapcontext also saves and restores the signal
// mask, which costs a system call per switch), but it needs nothing beyond POSIX.
//
// A suspended fiber is a ucontext_t on its own stack: the one a switch leaves in its frame while
// it waits, or, for a fiber that has not run yet, the one fiber_prepare places at the top of its
// stack.
#include "context.h"

#include <ucontext.h>

#include <cerrno>
#include <cstdint>
#include <new>

#include "run_error.h"

namespace {

// The first context of a fiber, with what its entry needs.
struct FirstFrame {
  ucontext_t context;
  FiberStartRoutine start;
  void* parameter;
};

// makecontext passes only int arguments, so the frame's address travels in two halves.
void Entry(unsigned high, unsigned low) {
  const std::uintptr_t address =
      static_cast<std::uintptr_t>((std::uint64_t{high} << 32) | std::uint64_t{low});
  const FirstFrame* frame = reinterpret_cast<const FirstFrame*>(address);
  frame->start(frame->parameter);
  fiber_start_returned();
}

}  // namespace

void fiber_switch(void** save, void* resume) {
  ucontext_t here;
  *save = &here;
  swapcontext(&here, static_cast<ucontext_t*>(resume));
}

void* fiber_prepare(void* lowest, void* top, FiberStartRoutine start, void* parameter) {
  // The frame sits at the top, aligned for its own members; the fiber's stack is all below it.
  constexpr std::uintptr_t kAlign = alignof(FirstFrame) > 16 ? alignof(FirstFrame) : 16;
  const std::uintptr_t place =
      (reinterpret_cast<std::uintptr_t>(top) - sizeof(FirstFrame)) & ~(kAlign - 1);
  FirstFrame* frame = new (reinterpret_cast<void*>(place)) FirstFrame;
  frame->start = start;
  frame->parameter = parameter;
  // getcontext fills in what makecontext does not: among it the floating-point modes, which a
  // new fiber thus takes over from the fiber that created it.
  if (getcontext(&frame->context) != 0) {
    RunError(errno, __builtin_return_address(0));
  }
  frame->context.uc_stack.ss_sp = lowest;
  frame->context.uc_stack.ss_size = place - reinterpret_cast<std::uintptr_t>(lowest);
  frame->context.uc_link = nullptr;  // Entry never returns
  const auto address = static_cast<std::uint64_t>(place);
  makecontext(&frame->context, reinterpret_cast<void (*)()>(Entry), 2,
              static_cast<unsigned>(address >> 32), static_cast<unsigned>(address));
  return &frame->context;
}
