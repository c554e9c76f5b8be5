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
#include "run_error.h"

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
  // A thread's own fiber whose thread ended while another fiber ran on it: its record stays, for
  // DeleteFiber and a clear report from SwitchToFiber, but its stack went with the thread.
  bool threadEnded = false;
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

// The handles of the fibers that live, so that SwitchToFiber and DeleteFiber tell a live handle
// from a dead one without reading what it points at: a deleted fiber's record went with its
// stack, which is unmapped or given to the next fiber. An open-addressed table of record
// addresses, written under registry and read by SwitchToFiber without it (a lock there would
// cost more than the switch). A slot goes from empty to a handle and from a handle to removed,
// never back to empty while readers may use the table: the table is rebuilt instead, without the
// removed slots, into another buffer, two for each size, used in turn, none ever freed (a switch
// on another thread may still be reading the one it loaded). A lookup that finds no handle is
// made again under the lock before anything is reported, so that a rebuild under way never
// turns a live handle into an error.
constexpr std::uintptr_t kRemoved = 1;  // no record lies at 1: each is 16-byte aligned
constexpr std::size_t kFirstSlots = 64;
constexpr int kTableSizes = 8 * sizeof(std::size_t) - 6;  // 64 << n slots, n below this

struct LiveTable {
  std::size_t mask;  // slots - 1
  std::atomic<std::uintptr_t>* slots;
};
// All zero until the first fiber is listed (static data that needs no relocation, so that a
// process with few fibers has no page of it to write at its start).
std::atomic<std::uintptr_t> firstSlots[2][kFirstSlots];
LiveTable tables[kTableSizes][2];
std::atomic<LiveTable*> liveTable{nullptr};
// What a switch reads of liveTable, each on its own so that neither load waits for the other:
// the mask published after the slots, and read before them. Tables only grow, so that slots newer
// than the mask read are as large or larger; a lookup under an older mask may miss a handle,
// which the lookup under the lock then finds.
std::atomic<std::atomic<std::uintptr_t>*> liveSlots{nullptr};
std::atomic<std::size_t> liveMask{0};
int liveSize = 0;  // which size, and which of its two buffers, liveTable is
int liveBuffer = 0;
std::size_t liveUsed = 0;  // its slots that are not empty: handles and removed ones
std::size_t liveCount = 0;

// Records lie at the tops of stacks (the same low 12 bits, 16 MiB and more apart) or in the heap
// (16 bytes apart at least): both halves of the mix vary from record to record. Cheaper than a
// multiply, which would stand between the switch and its first load.
std::size_t Hash(std::uintptr_t key, std::size_t mask) {
  return static_cast<std::size_t>((key >> 4) ^ (key >> 16)) & mask;
}

// The switch's own question, answered by one load in almost every switch: a direct-mapped
// table of the handles a switch may go to (live, and not a thread's own fiber whose thread
// ended), one slot for each value of the hash, at a fixed place in static data, so that the
// switch reads neither a table's address nor its size first. A handle is placed when it is
// listed, if its slot is free, and taken out, under registry, before its fiber is freed or can
// no longer run; a handle that found its slot taken is answered out of line, by the table of
// live handles above. An empty slot holds 0, which the switch turns away by itself.
constexpr std::size_t kSwitchableSlots = 128;
std::atomic<std::uintptr_t> switchable[kSwitchableSlots];

std::atomic<std::uintptr_t>& SwitchableSlot(std::uintptr_t key) {
  return switchable[Hash(key, kSwitchableSlots - 1)];
}

// Both called with registry held.
void MakeSwitchable(std::uintptr_t key) {
  std::atomic<std::uintptr_t>& slot = SwitchableSlot(key);
  if (slot.load(std::memory_order_relaxed) == 0) slot.store(key, std::memory_order_release);
}
void MakeUnswitchable(std::uintptr_t key) {
  std::atomic<std::uintptr_t>& slot = SwitchableSlot(key);
  if (slot.load(std::memory_order_relaxed) == key) slot.store(0, std::memory_order_relaxed);
}

// Walks with a pointer, not an index, so that what an unoptimised build leaves below the stack
// pointer is addresses (which the switch viewer's recording masks), not a hash of one.
[[gnu::noinline]] bool Holds(std::atomic<std::uintptr_t>* slots, std::size_t mask,
                             std::uintptr_t key) {
  if (key <= kRemoved) return false;
  const std::atomic<std::uintptr_t>* const end = slots + mask + 1;
  const std::atomic<std::uintptr_t>* slot = slots + Hash(key, mask);
  for (std::size_t probes = 0; probes <= mask; ++probes) {
    const std::uintptr_t held = slot->load(std::memory_order_relaxed);
    if (held == key) return true;
    if (held == 0) return false;
    if (++slot == end) slot = slots;
  }
  return false;
}

// The switch's question: the handle's own slot answers it inline almost always; a handle placed
// further on is looked for out of line.
bool IsLive(const void* handle) {
  const auto key = reinterpret_cast<std::uintptr_t>(handle);
  const std::size_t mask = liveMask.load(std::memory_order_acquire);
  std::atomic<std::uintptr_t>* slots = liveSlots.load(std::memory_order_relaxed);
  if (key <= kRemoved || slots == nullptr) [[unlikely]]
    return false;
  const std::uintptr_t first = slots[Hash(key, mask)].load(std::memory_order_relaxed);
  if (first == key) [[likely]]
    return true;
  return first != 0 && Holds(slots, mask, key);
}

// The rest with registry held.
bool IsLiveLocked(const void* handle) {
  LiveTable* table = liveTable.load(std::memory_order_relaxed);
  return table != nullptr &&
         Holds(table->slots, table->mask, reinterpret_cast<std::uintptr_t>(handle));
}

void Place(LiveTable& table, std::uintptr_t key) {
  std::size_t i = Hash(key, table.mask);
  while (table.slots[i].load(std::memory_order_relaxed) > kRemoved) i = (i + 1) & table.mask;
  table.slots[i].store(key, std::memory_order_release);
}

// Copies the live handles into the other buffer of the size that holds them at most half full.
// Tables only grow, so that a buffer is used again only two rebuilds after it was last in use.
bool Rebuild() {
  int size = liveSize;
  while ((liveCount + 1) * 2 > (kFirstSlots << size)) ++size;
  const int buffer = size == liveSize ? 1 - liveBuffer : 0;
  LiveTable& table = tables[size][buffer];
  const std::size_t slots = kFirstSlots << size;
  if (table.slots == nullptr) {
    void* memory = std::malloc(slots * sizeof(std::atomic<std::uintptr_t>));
    if (memory == nullptr) return false;
    table.slots = static_cast<std::atomic<std::uintptr_t>*>(memory);
    table.mask = slots - 1;
  }
  for (std::size_t i = 0; i < slots; ++i) table.slots[i].store(0, std::memory_order_relaxed);
  const LiveTable& old = *liveTable.load(std::memory_order_relaxed);
  for (std::size_t i = 0; i <= old.mask; ++i) {
    const std::uintptr_t key = old.slots[i].load(std::memory_order_relaxed);
    if (key > kRemoved) Place(table, key);
  }
  liveTable.store(&table, std::memory_order_release);
  liveSlots.store(table.slots, std::memory_order_release);
  liveMask.store(table.mask, std::memory_order_release);
  liveSize = size;
  liveBuffer = buffer;
  liveUsed = liveCount;
  return true;
}

bool AddLive(const void* handle) {
  if (liveTable.load(std::memory_order_relaxed) == nullptr) {
    for (int buffer = 0; buffer < 2; ++buffer)
      tables[0][buffer] = {kFirstSlots - 1, firstSlots[buffer]};
    liveTable.store(&tables[0][0], std::memory_order_release);
    liveSlots.store(tables[0][0].slots, std::memory_order_release);
    liveMask.store(tables[0][0].mask, std::memory_order_release);
  }
  const std::size_t slots = liveTable.load(std::memory_order_relaxed)->mask + 1;
  // Kept at most three quarters used, so that a lookup soon meets an empty slot.
  if ((liveUsed + 1) * 4 > slots * 3 && !Rebuild() && liveUsed + 2 > slots) return false;
  const auto key = reinterpret_cast<std::uintptr_t>(handle);
  LiveTable& table = *liveTable.load(std::memory_order_relaxed);
  std::size_t i = Hash(key, table.mask);
  std::uintptr_t slot;
  while ((slot = table.slots[i].load(std::memory_order_relaxed)) > kRemoved)
    i = (i + 1) & table.mask;
  if (slot == 0) ++liveUsed;
  table.slots[i].store(key, std::memory_order_release);
  ++liveCount;
  MakeSwitchable(key);
  return true;
}

// Takes a handle out of the table: false if it was not there.
bool RemoveLive(const void* handle) {
  const auto key = reinterpret_cast<std::uintptr_t>(handle);
  if (key <= kRemoved || liveTable.load(std::memory_order_relaxed) == nullptr) return false;
  LiveTable& table = *liveTable.load(std::memory_order_relaxed);
  for (std::size_t i = Hash(key, table.mask), probes = 0; probes <= table.mask;
       i = (i + 1) & table.mask, ++probes) {
    const std::uintptr_t slot = table.slots[i].load(std::memory_order_relaxed);
    if (slot == key) {
      MakeUnswitchable(key);
      table.slots[i].store(kRemoved, std::memory_order_release);
      --liveCount;
      return true;
    }
    if (slot == 0) return false;
  }
  return false;
}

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

// Lists a new fiber and makes its handle live: false, with nothing listed, when there is no
// memory for the handle.
bool Enlist(Fiber* fiber) {
  Lock lock(registry);
  if (!AddLive(fiber)) return false;
  fiber->number = ++fibersMade;
  fiber->next = vlakna_fibers;
  if (vlakna_fibers != nullptr) vlakna_fibers->previous = fiber;
  vlakna_fibers = fiber;
  ListValues(fiber->fls);
  return true;
}

// Moves one set's slots into another, empty, set. Called with registry held.
void MoveSlots(FlsValues& from, FlsValues& to) {
  std::swap(from.slots, to.slots);
  std::swap(from.count, to.count);
}

// Takes the values out of a set, under the lock, and hands each to its index's callback outside
// it, so that a callback may use the services itself. The set is left empty; what a callback
// sets in it again gets no callback of its own (kernel32 runs each once), and is freed with it.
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

// Takes a fiber off the list, so that no debugger finds it any more. A thread's own fiber whose
// thread ended is off it already.
void Delist(Fiber* fiber) {
  Lock lock(registry);
  UnlistValues(fiber->fls);
  if (fiber->threadEnded) return;
  if (fiber->previous != nullptr) {
    fiber->previous->next = fiber->next;
  } else {
    vlakna_fibers = fiber->next;
  }
  if (fiber->next != nullptr) fiber->next->previous = fiber->previous;
}

// The record of a thread's own fiber. The first is kept in static storage, so that a program
// with one thread needs no heap at all: the first malloc alone makes a page of heap and pages of
// the C library resident. The others, and the first again once it is taken, come from malloc.
alignas(16) unsigned char firstOwnRecord[sizeof(Fiber)];
// Not a bool: RISC-V exchanges one byte only through libatomic, which the layer does not link.
std::atomic<unsigned> firstOwnTaken{0};

void* AllocateOwnRecord() {
  if (!firstOwnTaken.exchange(1, std::memory_order_acquire)) return firstOwnRecord;
  return std::malloc(sizeof(Fiber));
}

void FreeOwnRecord(void* record) {
  if (record == firstOwnRecord) {
    firstOwnTaken.store(0, std::memory_order_release);
  } else {
    std::free(record);
  }
}

// Frees a fiber that is off the list and that nothing runs on.
void Free(Fiber* fiber) {
  // Its frames reached no lower than where it was last suspended (or left its thread).
  ForgetStack(fiber->checked, fiber->lowest, fiber->highest, fiber->stackPointer);
  // Values set after its callbacks ran (by a callback, or while its thread ends) get none.
  std::free(fiber->fls.slots);
  if (fiber->checked.own) {
    fiber->~Fiber();
    FreeOwnRecord(fiber);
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
  CheckedStack checked;    // what the checkers know of the thread's own stack
  FlsValues fls;           // the values of a thread that is not a fiber
};

thread_local ThreadState threadState;
static_assert(std::is_trivially_destructible_v<ThreadState>, "a destructor needs the C++ library");

// Set when the thread ends because it deleted its running fiber.
thread_local bool leftByDeleteFiber = false;

// The thread's own fiber outlives a thread that ends while another fiber runs on it, as on
// Windows, where a thread's first stack stays until DeleteFiber: its record, its values (which
// get their callbacks only then) and its handle stay; what cannot stay here is its stack, which
// was the thread's. Off the debuggers' list, since nothing can show frames that are gone.
void KeepEndedThreadsFiber(Fiber* fiber) {
  Lock lock(registry);
  if (fiber->previous != nullptr) {
    fiber->previous->next = fiber->next;
  } else {
    vlakna_fibers = fiber->next;
  }
  if (fiber->next != nullptr) fiber->next->previous = fiber->previous;
  fiber->next = fiber->previous = nullptr;
  fiber->threadEnded = true;
  MakeUnswitchable(reinterpret_cast<std::uintptr_t>(fiber));
  fiber->running = 0;
  fiber->owner = nullptr;
}

// Runs a made state's end. Its record stays the thread's while the callbacks run, which may use
// the services themselves, and is made afresh if something uses them after.
void EndThread(void* /*key value*/) {
  ThreadState& state = threadState;
  if (!state.made) return;
  if (running != nullptr && running != state.ended) RunCallbacks(running->fls, false);
  RunCallbacks(state.fls, true);
  if (state.own != nullptr) {
    if (state.own == running) {
      {
        Lock lock(registry);
        RemoveLive(state.own);
      }
      Delist(state.own);
      Free(state.own);
    } else {
      KeepEndedThreadsFiber(state.own);
    }
  }
  if (state.ended != nullptr) Free(state.ended);
  std::free(state.fls.slots);  // set by a callback while the thread ended: no callback again
  running = nullptr;
  state = ThreadState{};
}

// Ending the process ends the thread that ends it, which no key's destructor sees: its end runs
// among the exit handlers.
void EndExitingThread() { EndThread(nullptr); }

// The process's last thread has ended by deleting its running fiber, and the C library ends the
// process as when a thread's routine returns: with status 0 and the program's exit handlers.
// kernel32 ends it with status 1, the thread's, and without them; its output is flushed. This
// handler is registered by each thread that deletes its running fiber, so that it is the
// newest and runs first.
void EndAfterLastThread() {
  if (!leftByDeleteFiber) return;
  std::fflush(nullptr);
  _exit(1);
}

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
  FinishSwitch(ReusedFrames());
  Fiber* self = static_cast<Fiber*>(handle);
  self->started = 1;
  self->start(self->parameter);
}

// The first and only frame of a thread's last moments: the C library's thread exit unwinds the
// stack it runs on, up to the thread's start, running the cleanups of every frame on the way.
// From here it finds none: this fiber's first frame ends the unwinding at once, and the frames of
// the fiber that was deleted, C++ destructors and catch (...) blocks among them, are not
// unwound, as on Windows, where a thread ends without unwinding.
void FIBER_ROUTINE ExitThread(FiberHandle) { pthread_exit(nullptr); }

// The stack the thread's last frames are given: the thread exit needs a few kilobytes of it.
constexpr std::size_t kExitStack = 64 * 1024;

// Ends the thread from a fresh chain of frames in a local of this frame, on the running fiber's
// stack above the stack pointer, so that no checker sees a switch or a write below it (nor
// AddressSanitizer moves the local off the stack). fiber's stack pointer is left where it stopped.
[[noreturn, gnu::noinline, gnu::no_sanitize_address]] void LeaveThread(Fiber* fiber) {
  alignas(16) char room[kExitStack];
  void* first = fiber_prepare(room, room + sizeof room, ExitThread, nullptr);
  fiber_switch(&fiber->stackPointer, first);
  __builtin_unreachable();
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

// A switch to a handle that names no fiber that can run: the program has lost track of its fibers.
// Reported with the handle, and why, as a run-time error at place, the switch's caller.
[[noreturn, gnu::cold, gnu::noinline]] void NoFiberToSwitchTo(const Fiber* to, const void* place) {
  bool live;
  {
    Lock lock(registry);
    live = IsLiveLocked(to);
  }
  if (live && to->threadEnded) {
    std::fprintf(stderr,
                 "SwitchToFiber(%p): that fiber cannot run again: it was the own fiber of a "
                 "thread that ended while another fiber ran, and its stack went with the "
                 "thread.\n",
                 static_cast<const void*>(to));
  } else if (!live) {
    std::fprintf(stderr, "SwitchToFiber(%p): no such fiber: it was deleted, or never made.\n",
                 static_cast<const void*>(to));
  } else {
    // Made live while the switch looked: the lookup raced a rebuild of the table. Never reached
    // by a program that made the fiber before it switched to it; reported all the same.
    std::fprintf(stderr, "SwitchToFiber(%p): the fiber was not live when the switch began.\n",
                 static_cast<const void*>(to));
  }
  RunError(EINVAL, place);
}

// A switch from a thread that is no fiber: there is no fiber to leave, and nowhere to keep the
// thread's registers. Reported, from place, with the handle it was to go to.
[[noreturn, gnu::cold, gnu::noinline]] void NoFiberToLeave(const Fiber* to, const void* place) {
  std::fprintf(stderr,
               "SwitchToFiber(%p): this thread is not a fiber: only a fiber switches, and "
               "ConvertThreadToFiber makes a thread one.\n",
               static_cast<const void*>(to));
  RunError(EINVAL, place);
}

// The switch's question for a handle its table does not hold, out of line: returns the handle if
// it names a fiber that can run, else reports the switch from place.
[[gnu::noinline]] Fiber* FiberToSwitchTo(Fiber* to, const void* place) {
  if (!IsLive(to) || to->threadEnded) NoFiberToSwitchTo(to, place);
  return to;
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
  void* memory = AllocateOwnRecord();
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
  // on no fiber's stack. (The checkers that need them ask their own runtime: fiber_checkers.h.)
  if (fiber->thread != static_cast<std::uintptr_t>(getpid())) {
    ThreadStackBounds(fiber->lowest, fiber->highest);
  }
  RegisterThreadStack(fiber->checked);
  if (!Enlist(fiber)) {
    fiber->~Fiber();
    FreeOwnRecord(memory);
    Fail(ERROR_NOT_ENOUGH_MEMORY, ENOMEM);
    return nullptr;
  }
  state.checked = fiber->checked;
  {
    // The values the thread set before it was a fiber become its fiber's.
    Lock lock(registry);
    MoveSlots(state.fls, fiber->fls);
  }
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
    {
      Lock lock(registry);
      RemoveLive(fiber);
    }
    Delist(fiber);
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
  // reserve then holds. The system commits each page as it is touched. As kernel32 does (under
  // wine), the reserve is the larger of the two, rounded up to 64 KiB and at least 1 MiB; 0 is
  // the default, which no commit replaces before they are compared.
  constexpr SIZE_T kDefaultReserve = VLAKNA_DEFAULT_STACK_SIZE;
  constexpr SIZE_T kStep = SIZE_T{64} << 10;
  constexpr SIZE_T kLeast = SIZE_T{1} << 20;
  SIZE_T reserve = stackReserveSize != 0 ? stackReserveSize : kDefaultReserve;
  if (stackCommitSize > reserve) reserve = stackCommitSize;
  if (reserve > static_cast<SIZE_T>(PTRDIFF_MAX)) {
    // Larger than any object can be: no system has room for it, kernel32's parameter error.
    Fail(ERROR_INVALID_PARAMETER, EINVAL);
    return nullptr;
  }
  reserve = (reserve + kStep - 1) / kStep * kStep;
  if (reserve < kLeast) reserve = kLeast;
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
  RegisterStack(fiber->checked, stack.lowest, record, sizeof(Fiber));
  fiber->stackPointer = fiber_prepare(stack.lowest, record, EnterFiber, fiber);
  if (!Enlist(fiber)) {
    Free(fiber);
    Fail(ERROR_NOT_ENOUGH_MEMORY, ENOMEM);
    return nullptr;
  }
  return fiber;
}

void DeleteFiber(LPVOID handle) {
  if (handle == nullptr) return;  // nothing to delete, as on kernel32
  Fiber* fiber = static_cast<Fiber*>(handle);
  if (fiber != running) {
    bool live;
    {
      Lock lock(registry);
      live = RemoveLive(fiber);
    }
    if (!live) {
      // Deleted already (its stack may hold another fiber now), or never made: refused, so that
      // nothing is freed twice.
      std::fprintf(stderr,
                   "DeleteFiber(%p): no such fiber: it was deleted already, or never made. "
                   "Nothing is deleted.\n",
                   handle);
      Fail(ERROR_INVALID_PARAMETER, EINVAL);
      return;
    }
    RunCallbacks(fiber->fls, false);
    Delist(fiber);
    if (fiber->owner != nullptr) {
      // A thread's own fiber, suspended: its stack is the thread's, and stays.
      *fiber->owner = nullptr;
    }
    Free(fiber);
    return;
  }
  // The running fiber: its thread ends, without unwinding the fiber's frames. The stack it runs
  // on is freed once the thread is off it, and its values' callbacks run now.
  ThreadState& state = State();
  {
    Lock lock(registry);
    RemoveLive(fiber);
  }
  RunCallbacks(fiber->fls, false);
  Delist(fiber);
  if (fiber == state.own) state.own = nullptr;
  state.ended = fiber;
  leftByDeleteFiber = true;
  std::atexit(EndAfterLastThread);  // without room for it, the C library's end
  AbandonFrames(state.checked);
  LeaveThread(fiber);
}

void SwitchToFiber(LPVOID handle) {
  Fiber* to = static_cast<Fiber*>(handle);
  // Nothing of the fiber is read before its handle is known to be live: a dead one's stack may
  // be unmapped, or hold another fiber.
  const auto key = reinterpret_cast<std::uintptr_t>(to);
  if (SwitchableSlot(key).load(std::memory_order_relaxed) != key || key == 0) [[unlikely]] {
    if (to != running) to = FiberToSwitchTo(to, __builtin_return_address(0));
  }
  Fiber* from = running;
  if (from == nullptr) [[unlikely]] {
    NoFiberToLeave(to, __builtin_return_address(0));
  }
  if (to == from) {
    return;
  }
  running = to;
  // Only a fiber switches, so the thread has been made one, which read its id.
  to->thread = threadId;
  to->running = 1;
  from->running = 0;
  void* frames = nullptr;
  StartSwitch(from->checked, to->checked, SavedFrames(from->checked, &frames));
  // fiber_switch is assembly, so no compiler can see into it: across the call, even when this
  // function is inlined (link-time optimisation), every value another fiber may have stored is
  // read from memory again. This fence says the same in the language. It stands before the
  // call so that the call can be a tail call: fiber_switch then resumes the other fiber right
  // in the caller of its SwitchToFiber, with no further return for the processor to mispredict.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  fiber_switch(&from->stackPointer, to->stackPointer);
  FinishSwitch(*SavedFrames(from->checked, &frames));
  *SavedFrames(from->checked, &frames) = nullptr;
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
  Fail(ERROR_NOT_ENOUGH_MEMORY, ENOMEM);  // kernel32's code for this, after as many indexes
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
  if (values.count == 0 && running != nullptr && !running->checked.own) {
    // A made fiber that has set no value yet has no slots at all on kernel32, which then answers
    // null with a parameter error; a thread has its slots from its start.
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
