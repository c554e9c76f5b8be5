// The fiber services (fiber_services.h) on our own context switch (context.h). A made fiber's
// record is kept at the top of its own stack, so that making a fiber is a single mapping and
// deleting it a single unmapping; a thread's own fiber's record is allocated on its own.
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "context.h"
#include "fiber_checkers.h"
#include "fiber_services.h"
#include "fiber_stack.h"
#include "lock.h"

// The program needs no library but the C library (tests/checks/needed_libraries.cmake), so
// nothing here may take anything from the C++ library: no std::mutex or containers, no
// operator new, no exceptions, no thread_local with a destructor.

namespace {

// One fiber-local storage slot. The callback is filled in only while the values are taken out to
// be handed to their callbacks, so that handing them over needs no memory of its own.
struct FlsSlot {
  void* value;
  PFLS_CALLBACK_FUNCTION callback;
};

// The values a fiber keeps in its fiber-local storage slots, or a thread that is not a fiber in
// its own: slots[index] below count (allocated with malloc), null beyond. Every set of them is
// listed (from flsHolders), so that FlsFree reaches them all.
struct FlsValues {
  FlsSlot* slots = nullptr;
  std::size_t count = 0;
  FlsValues* next = nullptr;
  FlsValues* previous = nullptr;
};

// One record per fiber, every one of them listed from vlakna_fibers while it lives, so that a
// debugger finds them by symbol, without debug information, also where it cannot read a
// thread's own variables (qemu's gdb stub). vlakna_fiber_layout names the fields it reads; each
// is a pointer-sized word.
//
// Which fiber runs on a thread, a debugger decides from the thread's stack pointer: the fiber
// whose stack [lowest, highest) holds it. Only that is right at every instruction of a switch;
// running and thread are only what the last switch that reached or left the fiber stored.
struct Fiber {
  void* parameter = nullptr;     // first: GetFiberData reads it from the handle's first word
  void* stackPointer = nullptr;  // where fiber_switch left it while the fiber is suspended
  Fiber* next = nullptr;         // the fiber listed after this one, made before it
  Fiber* previous = nullptr;     // and the one before it, made after it
  std::uintptr_t number = 0;     // 1, 2, ... in order of creation in the process, never reused
  std::uintptr_t started = 0;    // nonzero once the fiber has run
  void* lowest = nullptr;        // the lowest byte of its stack
  void* highest = nullptr;       // one past its highest byte; both 0 if unknown
  std::uintptr_t thread = 0;     // the kernel's id of the thread that made it or last ran it
  std::uintptr_t running = 0;    // nonzero while a thread runs it
  FiberStartRoutine start = nullptr;
  FiberStack stack{};       // the mapping of a made fiber; none for a thread's own
  Fiber** owner = nullptr;  // for a thread's own fiber, where its thread keeps it
  FlsValues fls;
  CheckedStack checked;
};

struct FiberField {
  const char* name;
  std::uintptr_t offset;
};

struct FiberLayout {
  std::uintptr_t count;
  FiberField fields[11];
};

}  // namespace

extern "C" {
// The newest fiber; the list runs through next to the oldest that lives.
[[gnu::used]] Fiber* vlakna_fibers = nullptr;
extern const FiberLayout vlakna_fiber_layout;
}
[[gnu::used]] const FiberLayout vlakna_fiber_layout = {
    11,
    {{"parameter", offsetof(Fiber, parameter)},
     {"stack_pointer", offsetof(Fiber, stackPointer)},
     {"next", offsetof(Fiber, next)},
     {"previous", offsetof(Fiber, previous)},
     {"number", offsetof(Fiber, number)},
     {"started", offsetof(Fiber, started)},
     {"lowest", offsetof(Fiber, lowest)},
     {"highest", offsetof(Fiber, highest)},
     {"thread", offsetof(Fiber, thread)},
     {"running", offsetof(Fiber, running)},
     {"start", offsetof(Fiber, start)}}};
static_assert(offsetof(Fiber, parameter) == 0, "GetFiberData reads the handle's first word");

namespace {

// Guards the fiber list, the fiber-local storage lists and the table of indexes.
pthread_mutex_t registry = PTHREAD_MUTEX_INITIALIZER;
std::uintptr_t fibersMade = 0;
FlsValues* flsHolders = nullptr;

// The table of fiber-local storage indexes. Index 0 is never handed out, as on Windows.
constexpr DWORD kFlsIndexes = 4080;
struct FlsIndex {
  bool used = false;
  PFLS_CALLBACK_FUNCTION callback = nullptr;
};
FlsIndex flsIndexes[kFlsIndexes];

// What the thread runs now: trivial, so that a switch reads it without a guard.
thread_local Fiber* running = nullptr;
thread_local DWORD lastError = ERROR_SUCCESS;
thread_local std::uintptr_t threadId = 0;

std::uintptr_t ThisThread() {
  if (threadId == 0) {
    threadId = static_cast<std::uintptr_t>(syscall(SYS_gettid));
  }
  return threadId;
}

// Fails a service: the Windows code for GetLastError, and the system's reason in errno.
void Fail(DWORD error, int reason) {
  lastError = error;
  errno = reason;
}

// Both called with registry held.
void ListValues(FlsValues& values) {
  values.next = flsHolders;
  values.previous = nullptr;
  if (flsHolders != nullptr) flsHolders->previous = &values;
  flsHolders = &values;
}
void UnlistValues(FlsValues& values) {
  if (values.previous != nullptr) {
    values.previous->next = values.next;
  } else if (flsHolders == &values) {
    flsHolders = values.next;
  }
  if (values.next != nullptr) values.next->previous = values.previous;
  values.next = values.previous = nullptr;
}

void Enlist(Fiber* fiber) {
  Lock lock(registry);
  fiber->number = ++fibersMade;
  fiber->next = vlakna_fibers;
  if (vlakna_fibers != nullptr) vlakna_fibers->previous = fiber;
  vlakna_fibers = fiber;
  ListValues(fiber->fls);
}

// Moves one set's slots into another, empty, set. Called with registry held.
void MoveSlots(FlsValues& from, FlsValues& to) {
  std::swap(from.slots, to.slots);
  std::swap(from.count, to.count);
}

// Takes the values out of a set, under the lock, and hands each to its index's callback outside
// it, so that a callback may use the services itself. The set is left empty.
void RunCallbacks(FlsValues& values, bool unlist) {
  FlsValues taken;
  {
    Lock lock(registry);
    MoveSlots(values, taken);
    for (std::size_t index = 0; index < taken.count; ++index) {
      FlsSlot& slot = taken.slots[index];
      slot.callback = slot.value != nullptr ? flsIndexes[index].callback : nullptr;
    }
    if (unlist) UnlistValues(values);
  }
  for (std::size_t index = 0; index < taken.count; ++index) {
    const FlsSlot& slot = taken.slots[index];
    if (slot.callback != nullptr) slot.callback(slot.value);
  }
  std::free(taken.slots);
}

// Takes a fiber off the list, its values' callbacks run, so that nothing finds it any more.
void Unlist(Fiber* fiber) {
  RunCallbacks(fiber->fls, true);
  Lock lock(registry);
  if (fiber->previous != nullptr) {
    fiber->previous->next = fiber->next;
  } else {
    vlakna_fibers = fiber->next;
  }
  if (fiber->next != nullptr) fiber->next->previous = fiber->previous;
}

// Frees a fiber that is off the list and that nothing runs on.
void Free(Fiber* fiber) {
  ForgetStack(fiber->checked, fiber->lowest, fiber->highest);
  // Values set after its callbacks ran (by a callback, or while its thread ends) get none.
  std::free(fiber->fls.slots);
  if (fiber->checked.own) {
    fiber->~Fiber();
    std::free(fiber);
  } else {
    const FiberStack stack = fiber->stack;
    fiber->~Fiber();
    FreeFiberStack(stack);
  }
}

// What a thread keeps beyond its running fiber, made the first time it needs it, and what is
// left to do when it ends (EndThread): the callbacks of its values and its fiber's, and the
// freeing of its own fiber's record and of a fiber that deleted itself. Trivially destructible,
// so that a thread_local holds it with nothing to run at thread end; the end is a thread-specific
// key's destructor.
struct ThreadState {
  bool made = false;       // listed, its end to be run
  Fiber* own = nullptr;    // the record ConvertThreadToFiber made
  Fiber* ended = nullptr;  // the fiber that deleted itself, freed once nothing runs on it
  void* lowest = nullptr;  // the thread's own stack, once it has been a fiber
  void* highest = nullptr;
  CheckedStack checked;  // and what the checkers know of it
  FlsValues fls;         // the values of a thread that is not a fiber
};

thread_local ThreadState threadState;
static_assert(std::is_trivially_destructible_v<ThreadState>, "a destructor needs the C++ library");

// Runs a made state's end. Its record stays the thread's while the callbacks run, which may use
// the services themselves, and is made afresh if something uses them after.
void EndThread(void* /*key value*/) {
  ThreadState& state = threadState;
  if (!state.made) return;
  if (running != nullptr && running != state.ended) RunCallbacks(running->fls, false);
  RunCallbacks(state.fls, true);
  if (state.own != nullptr) {
    Unlist(state.own);
    Free(state.own);
  }
  if (state.ended != nullptr) Free(state.ended);
  running = nullptr;
  state = ThreadState{};
}

// Ending the process ends the thread that ends it, which no key's destructor sees: its end runs
// among the exit handlers.
void EndExitingThread() { EndThread(nullptr); }

pthread_key_t threadEnd;
pthread_once_t threadEndMade = PTHREAD_ONCE_INIT;

void MakeThreadEnd() {
  if (pthread_key_create(&threadEnd, EndThread) != 0 || std::atexit(EndExitingThread) != 0) {
    std::fputs("The fiber services could not arrange for the end of a thread.\n", stderr);
    std::abort();
  }
}

ThreadState& State() {
  ThreadState& state = threadState;
  if (!state.made) {
    pthread_once(&threadEndMade, MakeThreadEnd);
    {
      Lock lock(registry);
      ListValues(state.fls);
    }
    state.made = true;
    // Any value but null has the key's destructor run at thread end. The key is among the
    // first a process makes, whose values the system keeps without allocating.
    pthread_setspecific(threadEnd, &state);
  }
  return state;
}

// The values of what the thread runs now.
FlsValues& CurrentValues() { return running != nullptr ? running->fls : State().fls; }

// Every made fiber begins here, on its own stack, so that the switch that reached it is finished
// before the start routine's first instruction.
void FIBER_ROUTINE EnterFiber(FiberHandle handle) {
  FinishSwitch(nullptr);
  Fiber* self = static_cast<Fiber*>(handle);
  self->started = 1;
  self->start(self->parameter);
}

bool ThreadStackBounds(void*& lowest, void*& highest) {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return false;
  void* address = nullptr;
  std::size_t size = 0;
  const bool known = pthread_attr_getstack(&attributes, &address, &size) == 0;
  pthread_attr_destroy(&attributes);
  if (known) {
    lowest = address;
    highest = static_cast<char*>(address) + size;
  }
  return known;
}

}  // namespace

DWORD GetLastError() { return lastError; }

void SetLastError(DWORD error) { lastError = error; }

FiberHandle ConvertThreadToFiber(LPVOID parameter) { return ConvertThreadToFiberEx(parameter, 0); }

// flags: the switch always switches the floating-point state, so FIBER_FLAG_FLOAT_SWITCH is
// honoured with or without asking.
FiberHandle ConvertThreadToFiberEx(LPVOID parameter, DWORD /*flags*/) {
  if (running != nullptr) {
    Fail(ERROR_ALREADY_FIBER, EINVAL);
    return nullptr;
  }
  ThreadState& state = State();
  void* memory = std::malloc(sizeof(Fiber));
  if (memory == nullptr) {
    Fail(ERROR_NOT_ENOUGH_MEMORY, ENOMEM);
    return nullptr;
  }
  Fiber* fiber = new (memory) Fiber;
  fiber->parameter = parameter;
  fiber->started = 1;
  fiber->running = 1;
  fiber->thread = ThisThread();
  // The debuggers tell a thread's own fiber by the stack that holds the thread's stack pointer.
  // The process's first thread is left with its bounds unknown (0): for it glibc reads them from
  // /proc/self/maps through stdio, which would cost the whole program a fifth more resident
  // memory, and the debuggers take that thread's own fiber to be the one whose stack pointer lies
  // on no fiber's stack.
  if (fiber->thread != static_cast<std::uintptr_t>(getpid())) {
    ThreadStackBounds(fiber->lowest, fiber->highest);
  }
  state.lowest = fiber->lowest;
  state.highest = fiber->highest;
  RegisterThreadStack(fiber->checked);
  state.checked = fiber->checked;
  {
    // The values the thread set before it was a fiber become its fiber's.
    Lock lock(registry);
    MoveSlots(state.fls, fiber->fls);
  }
  Enlist(fiber);
  state.own = fiber;
  fiber->owner = &state.own;
  running = fiber;
  return fiber;
}

BOOL ConvertFiberToThread() {
  if (running == nullptr) {
    Fail(ERROR_ALREADY_THREAD, EINVAL);
    return 0;
  }
  ThreadState& state = State();
  Fiber* fiber = running;
  running = nullptr;
  {
    // Its values stay with the thread, as those of a thread that is not a fiber.
    Lock lock(registry);
    std::free(state.fls.slots);  // whatever the set held, dropped as before
    state.fls.slots = nullptr;
    state.fls.count = 0;
    MoveSlots(fiber->fls, state.fls);
  }
  if (fiber == state.own) {
    // Nothing can switch to it any more: its stack is the thread's, which goes on running.
    state.own = nullptr;
    Unlist(fiber);
    Free(fiber);
  } else {
    // A made fiber whose stack the thread now runs on as its own: it stays, marked as running.
    fiber->running = 1;
  }
  return 1;
}

FiberHandle CreateFiber(SIZE_T stackSize, LPFIBER_START_ROUTINE start, LPVOID parameter) {
  return CreateFiberEx(stackSize, 0, 0, start, parameter);
}

FiberHandle CreateFiberEx(SIZE_T stackCommitSize, SIZE_T stackReserveSize, DWORD /*flags*/,
                          LPFIBER_START_ROUTINE start, LPVOID parameter) {
  // The reserve is the stack; the commit only says how much of it must be there, which the
  // reserve then holds. The system commits each page as it is touched.
  constexpr SIZE_T kDefaultReserve = VLAKNA_DEFAULT_STACK_SIZE;
  constexpr SIZE_T kMiB = SIZE_T{1} << 20;
  SIZE_T reserve = stackReserveSize != 0 ? stackReserveSize : kDefaultReserve;
  if (stackCommitSize >= reserve) {
    if (stackCommitSize > SIZE_MAX - kMiB) {
      Fail(ERROR_NOT_ENOUGH_MEMORY, ENOMEM);
      return nullptr;
    }
    reserve = (stackCommitSize + kMiB - 1) / kMiB * kMiB;
  }
  FiberStack stack;
  if (!AllocateFiberStack(reserve, stack)) {
    Fail(ERROR_NOT_ENOUGH_MEMORY, errno != 0 ? errno : ENOMEM);
    return nullptr;
  }
  // The record sits at the very top; the fiber's first frame goes right below it.
  constexpr std::uintptr_t kRecordSpace = (sizeof(Fiber) + 15) & ~std::uintptr_t{15};
  char* record = static_cast<char*>(stack.top) - kRecordSpace;
  Fiber* fiber = new (record) Fiber;
  fiber->start = start;
  fiber->parameter = parameter;
  fiber->lowest = stack.lowest;
  fiber->highest = record;
  fiber->stack = stack;
  fiber->thread = ThisThread();
  RegisterStack(fiber->checked, stack.lowest, record);
  fiber->stackPointer = fiber_prepare(stack.lowest, record, EnterFiber, fiber);
  Enlist(fiber);
  return fiber;
}

void DeleteFiber(LPVOID handle) {
  Fiber* fiber = static_cast<Fiber*>(handle);
  if (fiber != running) {
    Unlist(fiber);
    if (fiber->owner != nullptr) {
      // A thread's own fiber, suspended: its stack is the thread's, and stays.
      *fiber->owner = nullptr;
    }
    Free(fiber);
    return;
  }
  // The running fiber: its thread ends. The stack it runs on is freed once the thread is off it.
  ThreadState& state = State();
  Unlist(fiber);
  if (fiber == state.own) state.own = nullptr;
  state.ended = fiber;
  AbandonFrames(state.checked, state.lowest, state.highest);
  pthread_exit(nullptr);
}

void SwitchToFiber(LPVOID handle) {
  Fiber* from = running;
  Fiber* to = static_cast<Fiber*>(handle);
  if (to == from) {
    return;
  }
  running = to;
  // Only a fiber switches, so the thread has been made one, which read its id.
  to->thread = threadId;
  to->running = 1;
  from->running = 0;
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

PVOID GetCurrentFiber() { return running; }

PVOID GetFiberData() { return running != nullptr ? running->parameter : nullptr; }

BOOL IsThreadAFiber() { return running != nullptr ? 1 : 0; }

DWORD FlsAlloc(PFLS_CALLBACK_FUNCTION callback) {
  Lock lock(registry);
  for (DWORD index = 1; index < kFlsIndexes; ++index) {
    if (!flsIndexes[index].used) {
      flsIndexes[index] = {true, callback};
      return index;
    }
  }
  Fail(ERROR_NO_MORE_ITEMS, ENOMEM);
  return FLS_OUT_OF_INDEXES;
}

BOOL FlsFree(DWORD index) {
  void** left = nullptr;  // the values the index's callback is handed, taken out under the lock
  std::size_t leftCount = 0;
  PFLS_CALLBACK_FUNCTION callback = nullptr;
  {
    Lock lock(registry);
    if (index >= kFlsIndexes || !flsIndexes[index].used) {
      Fail(ERROR_INVALID_PARAMETER, EINVAL);
      return 0;
    }
    callback = flsIndexes[index].callback;
    if (callback != nullptr) {
      // Counted first, so that when there is no room to hold them the index stays as it was.
      std::size_t holding = 0;
      for (FlsValues* values = flsHolders; values != nullptr; values = values->next) {
        if (index < values->count && values->slots[index].value != nullptr) ++holding;
      }
      if (holding != 0) {
        left = static_cast<void**>(std::malloc(holding * sizeof(void*)));
        if (left == nullptr) {
          Fail(ERROR_NOT_ENOUGH_MEMORY, ENOMEM);
          return 0;
        }
      }
    }
    flsIndexes[index] = {};
    for (FlsValues* values = flsHolders; values != nullptr; values = values->next) {
      if (index < values->count && values->slots[index].value != nullptr) {
        if (callback != nullptr) left[leftCount++] = values->slots[index].value;
        values->slots[index].value = nullptr;
      }
    }
  }
  for (std::size_t i = 0; i < leftCount; ++i) callback(left[i]);
  std::free(left);
  return 1;
}

PVOID FlsGetValue(DWORD index) {
  FlsValues& values = CurrentValues();
  Lock lock(registry);
  if (index >= kFlsIndexes || !flsIndexes[index].used) {
    Fail(ERROR_INVALID_PARAMETER, EINVAL);
    return nullptr;
  }
  lastError = ERROR_SUCCESS;
  return index < values.count ? values.slots[index].value : nullptr;
}

BOOL FlsSetValue(DWORD index, PVOID value) {
  FlsValues& values = CurrentValues();
  Lock lock(registry);
  if (index >= kFlsIndexes || !flsIndexes[index].used) {
    Fail(ERROR_INVALID_PARAMETER, EINVAL);
    return 0;
  }
  if (index >= values.count) {
    // Grown to hold the index, the new slots null.
    const std::size_t count = std::size_t{index} + 1;
    void* grown = std::realloc(values.slots, count * sizeof(FlsSlot));
    if (grown == nullptr) {
      Fail(ERROR_NOT_ENOUGH_MEMORY, ENOMEM);
      return 0;
    }
    values.slots = static_cast<FlsSlot*>(grown);
    std::memset(values.slots + values.count, 0, (count - values.count) * sizeof(FlsSlot));
    values.count = count;
  }
  values.slots[index].value = value;
  return 1;
}

void fiber_start_returned() {
  // Where the thread would end on Windows, a returning start routine is reported here: ending
  // the thread would end the whole program in the middle of what the fiber was to hand over to.
  std::fputs("A fiber's start routine returned: it has no fiber to go back to.\n", stderr);
  std::abort();
}
