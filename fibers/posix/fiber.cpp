// Fibers on our own context switch (context.h): one fiber record per fiber, kept at the top of
// the fiber's own stack so that creating a fiber is a single mapping.
#include "fiber.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "context.h"
#include "fiber_checkers.h"
#include "fiber_stack.h"
#include "run_error.h"

namespace {

// One record per fiber. A debugger lists the fibers from here, by the names below, without debug
// information: the records form a list, newest first, from vlakna_fibers, and vlakna_fiber_layout
// says where each field lies.
//
// Which fiber runs, a debugger decides from the thread's stack pointer: the fiber whose stack
// holds it, [lowest, its record), or the thread's own when no fiber's stack does. Only that is
// right at every instruction of a switch: vlakna_running_fiber already names the fiber being
// entered while the switch still saves the one being left on its own stack, and a fiber's saved
// stack pointer is new only from the switch's store on.
struct Fiber {
  void* stackPointer = nullptr;  // where fiber_switch left it while the fiber is suspended
  FiberStartRoutine start = nullptr;
  void* parameter = nullptr;
  Fiber* next = nullptr;       // the fiber made before this one
  std::uintptr_t number = 0;   // 1, 2, ... in order of creation (the thread's own first)
  std::uintptr_t started = 0;  // nonzero once the fiber has run
  void* lowest = nullptr;      // the lowest byte of its stack; null for the thread's own fiber
  CheckedStack checked;
};
// A handle is the address of its record, and the record begins with the saved stack pointer:
// what a suspended fiber is, found in one read.
static_assert(offsetof(Fiber, stackPointer) == 0);

// Where a debugger finds the other fields of a record: byte offsets, each a pointer-sized word.
struct FiberLayout {
  std::uintptr_t start;
  std::uintptr_t next;
  std::uintptr_t number;
  std::uintptr_t started;
  std::uintptr_t lowest;
};

}  // namespace

extern "C" {
// The newest fiber; the list runs through next to the thread's own.
[[gnu::used]] Fiber* vlakna_fibers = nullptr;
// The fiber that runs now, or during a switch the one being entered.
[[gnu::used]] Fiber* vlakna_running_fiber = nullptr;
extern const FiberLayout vlakna_fiber_layout;
}
[[gnu::used]] const FiberLayout vlakna_fiber_layout = {
    offsetof(Fiber, start), offsetof(Fiber, next), offsetof(Fiber, number),
    offsetof(Fiber, started), offsetof(Fiber, lowest)};

namespace {

Fiber mainFiber;

// Puts a new record at the head of the list. Fibers are never freed, so the list only grows.
void Enlist(Fiber* fiber) {
  fiber->number = vlakna_fibers != nullptr ? vlakna_fibers->number + 1 : 1;
  fiber->next = vlakna_fibers;
  vlakna_fibers = fiber;
}

// Every new fiber begins here, on its own stack, so that the switch that reached it is finished
// before the start routine's first instruction.
void FIBER_ROUTINE EnterFiber(FiberHandle handle) {
  FinishSwitch(nullptr);
  Fiber* self = static_cast<Fiber*>(handle);
  self->started = 1;
  self->start(self->parameter);
}

}  // namespace

// The parameter is not kept: nothing in this layer reads a fiber's parameter back.
FiberHandle ConvertThreadToFiber(void* /*parameter*/) {
  if (vlakna_running_fiber == nullptr) {
    mainFiber.started = 1;
    Enlist(&mainFiber);
    vlakna_running_fiber = &mainFiber;
  }
  return vlakna_running_fiber;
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
  fiber->lowest = stack.lowest;
  RegisterStack(fiber->checked, stack.lowest, stack.top);
  fiber->stackPointer = fiber_prepare(stack.lowest, record, EnterFiber, fiber);
  Enlist(fiber);
  return fiber;
}

void SwitchToFiber(FiberHandle fiber) {
  Fiber* from = vlakna_running_fiber;
  Fiber* to = static_cast<Fiber*>(fiber);
  vlakna_running_fiber = to;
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
