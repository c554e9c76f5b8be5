// Fibers on our own context switch (context.h): one fiber record per fiber, kept at the top of
// the fiber's own stack so that creating a fiber is a single mapping.
#include "fiber.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "context.h"
#include "fiber_checkers.h"
#include "fiber_stack.h"
#include "run_error.h"

namespace {

struct Fiber {
  void* stackPointer = nullptr;  // where fiber_switch left it while the fiber is suspended
  FiberStartRoutine start = nullptr;
  void* parameter = nullptr;
  CheckedStack checked;
};

Fiber mainFiber;
Fiber* running = nullptr;

// Every new fiber begins here, on its own stack, so that the switch that reached it is finished
// before the start routine's first instruction.
void FIBER_ROUTINE EnterFiber(FiberHandle handle) {
  FinishSwitch(nullptr);
  Fiber* self = static_cast<Fiber*>(handle);
  self->start(self->parameter);
}

}  // namespace

// The parameter is the main fiber's fiber data, which no start routine ever receives.
FiberHandle ConvertThreadToFiber(void*) {
  if (running == nullptr) {
    running = &mainFiber;
  }
  return running;
}

// noinline: the run-time error report names the caller's address as the failed place.
[[gnu::noinline]] FiberHandle CreateFiber(std::size_t stackSize, FiberStartRoutine start,
                                          void* parameter) {
  FiberStack stack;
  if (!AllocateFiberStack(stackSize, stack)) {
    RunError(errno != 0 ? errno : ENOMEM, __builtin_return_address(0));
  }
  // The record sits at the very top; the fiber's first frame goes right below it.
  constexpr std::uintptr_t kRecordSpace = (sizeof(Fiber) + 15) & ~std::uintptr_t{15};
  char* record = static_cast<char*>(stack.top) - kRecordSpace;
  Fiber* fiber = new (record) Fiber;
  fiber->start = start;
  fiber->parameter = parameter;
  RegisterStack(fiber->checked, stack.lowest, stack.top);
  fiber->stackPointer = fiber_prepare(stack.lowest, record, EnterFiber, fiber);
  return fiber;
}

void SwitchToFiber(FiberHandle fiber) {
  Fiber* from = running;
  Fiber* to = static_cast<Fiber*>(fiber);
  running = to;
  void* frames = nullptr;
  StartSwitch(from->checked, to->checked, &frames);
  // fiber_switch is assembly, so no compiler can see into it: across the call, even when this
  // function is inlined (link-time optimisation), every value another fiber may have stored is
  // read from memory again. This fence says the same in the language. It stands before the
  // call so that the call can be a tail call: fiber_switch then resumes the other fiber right
  // in the caller of its SwitchToFiber, with no further return for the processor to mispredict.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  fiber_switch(&from->stackPointer, to->stackPointer);
  FinishSwitch(frames);
}

void fiber_start_returned() {
  // Where the thread would end on other platforms, there is no fiber here to go back to.
  std::fputs("A fiber's start routine returned: it has no fiber to go back to.\n", stderr);
  std::abort();
}
