// The Windows fiber services as Windows documents them, on whichever layer the build has: this
// source runs unchanged on our own layer and on kernel32's fibers, which are the oracle for what
// it asserts. Every test runs on a thread of its own, which begins as no fiber.
#include "fiber_services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bare_thread.h"

namespace {

// Runs body on a new thread and waits for that thread to end.
template <typename Body>
void OnNewThread(Body body) {
  std::thread thread(body);
  thread.join();
}

// A start routine's view of where it runs.
struct Seen {
  LPVOID fiber = nullptr;  // GetCurrentFiber
  LPVOID data = nullptr;   // GetFiberData
  LPVOID back = nullptr;   // the fiber to switch back to
  int runs = 0;
};

void WINAPI Look(LPVOID parameter) {
  auto* seen = static_cast<Seen*>(parameter);
  for (;;) {
    seen->fiber = GetCurrentFiber();
    seen->data = GetFiberData();
    ++seen->runs;
    SwitchToFiber(seen->back);
  }
}

TEST(FiberServices, ConvertingTheThreadAndBack) {
  OnNewThread([] {
    int marker = 0;
    EXPECT_FALSE(IsThreadAFiber());
    LPVOID fiber = ConvertThreadToFiber(&marker);
    ASSERT_NE(fiber, nullptr);
    EXPECT_TRUE(IsThreadAFiber());
    EXPECT_EQ(GetCurrentFiber(), fiber);
    EXPECT_EQ(GetFiberData(), &marker);
    EXPECT_EQ(*static_cast<LPVOID*>(fiber), &marker) << "the fiber data is the handle's first word";

    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(ConvertThreadToFiber(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_FIBER);
    EXPECT_EQ(ConvertThreadToFiberEx(nullptr, FIBER_FLAG_FLOAT_SWITCH), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_FIBER);
    EXPECT_EQ(GetCurrentFiber(), fiber) << "a failed conversion changes nothing";

    EXPECT_TRUE(ConvertFiberToThread());
    EXPECT_FALSE(IsThreadAFiber());

    // A thread converted back may become a fiber again, and switch as before.
    LPVOID again = ConvertThreadToFiberEx(&marker, FIBER_FLAG_FLOAT_SWITCH);
    ASSERT_NE(again, nullptr);
    Seen seen;
    seen.back = again;
    LPVOID looker = CreateFiber(0, Look, &seen);
    ASSERT_NE(looker, nullptr);
    SwitchToFiber(looker);
    EXPECT_EQ(seen.runs, 1);
    DeleteFiber(looker);
    EXPECT_TRUE(ConvertFiberToThread());
  });
}

TEST(FiberServices, SwitchToTheRunningFiberReturnsAtOnce) {
  OnNewThread([] {
    LPVOID self = ConvertThreadToFiber(nullptr);
    ASSERT_NE(self, nullptr);
    volatile int kept = 42;
    SwitchToFiber(self);
    SwitchToFiber(GetCurrentFiber());
    EXPECT_EQ(kept, 42);
    EXPECT_EQ(GetCurrentFiber(), self);
    EXPECT_TRUE(ConvertFiberToThread());
  });
}

TEST(FiberServices, EachFiberSeesItselfAndItsData) {
  OnNewThread([] {
    int marker = 0;
    LPVOID self = ConvertThreadToFiber(&marker);
    Seen seen[3];
    LPVOID fibers[3];
    for (int i = 0; i < 3; ++i) {
      seen[i].back = self;
      fibers[i] = CreateFiberEx(0, 0, FIBER_FLAG_FLOAT_SWITCH, Look, &seen[i]);
      ASSERT_NE(fibers[i], nullptr);
      EXPECT_EQ(*static_cast<LPVOID*>(fibers[i]), &seen[i]);
    }
    for (int round = 0; round < 2; ++round) {
      for (int i = 2; i >= 0; --i) SwitchToFiber(fibers[i]);
    }
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(seen[i].runs, 2);
      EXPECT_EQ(seen[i].fiber, fibers[i]);
      EXPECT_EQ(seen[i].data, &seen[i]);
      DeleteFiber(fibers[i]);
    }
    EXPECT_EQ(GetFiberData(), &marker);
    ConvertFiberToThread();
  });
}

// CreateFiber's size is the stack's initial commit; the stack grows up to its reserve. A start
// routine that needs more than the commit runs to its end. kernel32 rounds the reserve up to
// 64 KiB, and to at least 1 MiB, and takes the commit for it where the commit is larger: a reserve
// of 4 KiB or 64 KiB holds 100 KiB of frames.
struct Sizes {
  SIZE_T commit;
  SIZE_T reserve;  // 0: CreateFiber, which has none
  int kib;         // the stack the routine uses
};

struct DeepWork {
  int kib;
  LPVOID back;
  int sum = -1;
};

[[gnu::noinline]] int UseStack(int kib) {
  volatile char frame[1024];
  frame[0] = 1;
  return kib == 0 ? 0 : UseStack(kib - 1) + frame[0];
}

void WINAPI Deep(LPVOID parameter) {
  auto* work = static_cast<DeepWork*>(parameter);
  work->sum = UseStack(work->kib);
  SwitchToFiber(work->back);
}

TEST(FiberServices, StackSizeIsTheCommitAndTheReserveHoldsMore) {
  // Each stack is deleted before the next fiber is made, a smaller reserve before a larger one.
  // The default reserve (0, 0) holds most of its size, not just a commit's.
  constexpr int kDefaultKiB = VLAKNA_DEFAULT_STACK_SIZE / 1024;
  const Sizes cases[] = {{0, 4096, 100},
                         {0, 64 * 1024, 100},
                         {0, 200000, 512},
                         {4096, 4096, 768},
                         {0, 1 << 20, 512},
                         {64 * 1024, 0, 2048},
                         {4096, 0, 64},
                         {0, 0, 256},
                         {4096, 1 << 20, 256},
                         {3 << 20, 4096, 2048},
                         {0, 0, kDefaultKiB * 5 / 8}};
  OnNewThread([&] {
    LPVOID self = ConvertThreadToFiber(nullptr);
    for (const Sizes& size : cases) {
      DeepWork work{size.kib, self};
      LPVOID fiber = size.reserve == 0 ? CreateFiber(size.commit, Deep, &work)
                                       : CreateFiberEx(size.commit, size.reserve, 0, Deep, &work);
      ASSERT_NE(fiber, nullptr) << size.commit << ", " << size.reserve;
      SwitchToFiber(fiber);
      EXPECT_EQ(work.sum, size.kib) << size.commit << ", " << size.reserve;
      DeleteFiber(fiber);
    }
    ConvertFiberToThread();
  });
}

// Deleting a fiber frees its stack: far more fibers than could live at once are made, run and
// deleted, one at a time (each one alive would take address space and two mappings).
void WINAPI RunOnce(LPVOID back) {
  volatile char touched[8192];
  touched[0] = 1;
  touched[8191] = touched[0];
  SwitchToFiber(back);
}

TEST(FiberServices, DeletedFibersGiveTheirStacksBack) {
  OnNewThread([] {
    LPVOID self = ConvertThreadToFiber(nullptr);
    for (int i = 0; i < 40000; ++i) {
      LPVOID fiber = CreateFiberEx(0, 0, 0, RunOnce, self);  // the default reserve
      ASSERT_NE(fiber, nullptr) << "fiber " << i << ", error " << GetLastError();
      if (i % 2 == 0) SwitchToFiber(fiber);  // started and suspended, or never started
      DeleteFiber(fiber);
    }
    ConvertFiberToThread();
  });
}

// A stack given back carries nothing over to the fiber that gets it next: the first is deleted
// while suspended deep in frames with locals (which a memory checker fences off), the next fills
// the same part of its stack with one large local.
struct Depth {
  LPVOID back;
  int reached = 0;
};

[[gnu::noinline]] void SuspendDeep(Depth* depth, int levels) {
  volatile char local[512];
  local[0] = static_cast<char>(levels);
  if (levels == 0) {
    depth->reached = 1;
    SwitchToFiber(depth->back);
  } else {
    SuspendDeep(depth, levels - 1);
  }
  depth->reached += local[0];
}

void WINAPI GoDeep(LPVOID parameter) { SuspendDeep(static_cast<Depth*>(parameter), 16); }

void WINAPI FillFlat(LPVOID parameter) {
  auto* depth = static_cast<Depth*>(parameter);
  volatile char flat[16 * 1024];
  for (std::size_t i = 0; i < sizeof flat; ++i) flat[i] = 7;
  int sum = 0;
  for (std::size_t i = 0; i < sizeof flat; ++i) sum += flat[i];
  depth->reached = sum;
  SwitchToFiber(depth->back);
}

TEST(FiberServices, AStackGivenBackCarriesNothingOver) {
  OnNewThread([] {
    LPVOID self = ConvertThreadToFiber(nullptr);
    for (int round = 0; round < 20; ++round) {
      Depth deep{self};
      LPVOID first = CreateFiber(0, GoDeep, &deep);
      SwitchToFiber(first);
      ASSERT_EQ(deep.reached, 1);
      DeleteFiber(first);
      Depth flat{self};
      LPVOID next = CreateFiber(0, FillFlat, &flat);
      SwitchToFiber(next);
      ASSERT_EQ(flat.reached, 7 * 16 * 1024);
      DeleteFiber(next);
    }
    ConvertFiberToThread();
  });
}

// Fiber-local storage: each fiber has its own value in a slot, and the slot's callback gets each
// value left in it when its fiber goes.
std::vector<std::intptr_t> called;

void WINAPI Record(PVOID value) { called.push_back(reinterpret_cast<std::intptr_t>(value)); }

PVOID Value(std::intptr_t value) { return reinterpret_cast<PVOID>(value); }

// A thread that deletes its running fiber ends there, as its system ends a thread: its fiber's
// frames are not unwound (no destructor runs, no catch block is entered), its fiber's values get
// their callbacks, and the process goes on.
std::atomic<int> reached{0};
std::atomic<bool> unwound{false};
std::atomic<bool> caught{false};
DWORD endingIndex = 0;

struct Unwound {
  ~Unwound() { unwound = true; }
};

void DeleteTheRunningFiber() {
  FlsSetValue(endingIndex, Value(21));
  reached = 1;
  try {
    Unwound local;
    DeleteFiber(GetCurrentFiber());
  } catch (...) {
    caught = true;
    throw;
  }
  reached = 2;
}

void WINAPI DeleteSelf(LPVOID) { DeleteTheRunningFiber(); }

struct Ending {
  const char* fiber;
  BareThreadRoutine thread;
};

TEST(FiberServices, DeletingTheRunningFiberEndsItsThread) {
  const Ending endings[] = {
      {"a made fiber",
       [] {
         ConvertThreadToFiber(nullptr);
         SwitchToFiber(CreateFiber(0, DeleteSelf, nullptr));
         reached = 3;
       }},
      {"the thread's own fiber",
       [] {
         ConvertThreadToFiber(nullptr);
         DeleteTheRunningFiber();
         reached = 3;
       }},
  };
  endingIndex = FlsAlloc(Record);
  ASSERT_NE(endingIndex, FLS_OUT_OF_INDEXES);
  for (const Ending& ending : endings) {
    reached = 0;
    unwound = caught = false;
    called.clear();
    OnBareThread(ending.thread);
    EXPECT_EQ(reached, 1) << ending.fiber;
    EXPECT_FALSE(unwound) << ending.fiber << ": a destructor ran";
    EXPECT_FALSE(caught) << ending.fiber << ": a catch block was entered";
    EXPECT_EQ(called, std::vector<std::intptr_t>{21}) << ending.fiber;
  }
  EXPECT_TRUE(FlsFree(endingIndex));
}

// Where the thread that deletes its running fiber is the process's last, the process ends with
// status 1, the thread's, and without the program's exit handlers.
void ExitHandler() { std::_Exit(3); }

void EndTheLastThread() {
  std::atexit(ExitHandler);
  if (!IsThreadAFiber()) ConvertThreadToFiber(nullptr);
  DeleteFiber(GetCurrentFiber());
}

// The process has made a thread before, as a program with threads has: ThreadSanitizer then runs
// a thread of its own, in the forked child too, which must not keep the process alive.
TEST(FiberServices, TheLastThreadDeletingItsFiberEndsTheProcessWithStatus1) {
  OnNewThread([] {});
  EXPECT_EXIT(EndTheLastThread(), testing::ExitedWithCode(1), "");
}

// DeleteFiber(NULL) does nothing, on a thread that is a fiber and on one that is not.
TEST(FiberServices, DeleteFiberOfNullDoesNothing) {
  for (const bool fiber : {false, true}) {
    OnNewThread([fiber] {
      if (fiber) ConvertThreadToFiber(nullptr);
      SetLastError(ERROR_SUCCESS);
      DeleteFiber(nullptr);
      EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
      EXPECT_EQ(IsThreadAFiber(), fiber ? 1 : 0);
      if (fiber) {
        EXPECT_TRUE(ConvertFiberToThread());
      }
    });
  }
}

// A callback that sets its value again while its thread ends runs once, as on kernel32: what it
// sets then gets no callback.
void WINAPI RecordAndSetAgain(PVOID value) {
  Record(value);
  FlsSetValue(endingIndex, Value(reinterpret_cast<std::intptr_t>(value) + 1000));
}

TEST(FiberServices, ACallbackThatSetsItsValueAgainAtThreadEndRunsOnce) {
  endingIndex = FlsAlloc(RecordAndSetAgain);
  ASSERT_NE(endingIndex, FLS_OUT_OF_INDEXES);
  for (const bool fiber : {false, true}) {
    called.clear();
    OnNewThread([fiber] {
      if (fiber) ConvertThreadToFiber(nullptr);
      FlsSetValue(endingIndex, Value(8));
    });
    EXPECT_EQ(called, std::vector<std::intptr_t>{8}) << (fiber ? "a fiber" : "no fiber");
  }
  called.clear();
  EXPECT_TRUE(FlsFree(endingIndex));
  EXPECT_TRUE(called.empty());
}

// A thread that ends while a fiber it made runs leaves its own fiber as an ordinary fiber: its
// value gets no callback then, and deleting it from another thread later runs the callback once
// and frees it once.
LPVOID ownOfEnded = nullptr;

void WINAPI SetAndDeleteSelf(LPVOID) {
  FlsSetValue(endingIndex, Value(12));
  DeleteFiber(GetCurrentFiber());
}

TEST(FiberServices, AThreadsOwnFiberOutlivesItsThread) {
  endingIndex = FlsAlloc(Record);
  ASSERT_NE(endingIndex, FLS_OUT_OF_INDEXES);
  called.clear();
  OnBareThread([] {
    ownOfEnded = ConvertThreadToFiber(nullptr);
    FlsSetValue(endingIndex, Value(11));
    SwitchToFiber(CreateFiber(0, SetAndDeleteSelf, nullptr));
  });
  EXPECT_EQ(called, std::vector<std::intptr_t>{12}) << "the thread's own fiber's value waits";
  called.clear();
  DeleteFiber(ownOfEnded);
  EXPECT_EQ(called, std::vector<std::intptr_t>{11});
  called.clear();
  EXPECT_TRUE(FlsFree(endingIndex));
  EXPECT_TRUE(called.empty()) << "the deleted fiber's value is gone";
}

struct Slot {
  DWORD index;
  std::intptr_t value;
  LPVOID back;
  PVOID seenBefore = Value(-1);
  PVOID seenAfter = Value(-1);
};

void WINAPI SetAndKeep(LPVOID parameter) {
  auto* slot = static_cast<Slot*>(parameter);
  for (;;) {
    slot->seenBefore = FlsGetValue(slot->index);
    if (slot->value != 0) FlsSetValue(slot->index, Value(slot->value));
    SwitchToFiber(slot->back);
    slot->seenAfter = FlsGetValue(slot->index);
    SwitchToFiber(slot->back);
  }
}

TEST(FiberServices, FiberLocalValuesBelongToTheirFiber) {
  OnNewThread([] {
    called.clear();
    const DWORD index = FlsAlloc(Record);
    ASSERT_NE(index, FLS_OUT_OF_INDEXES);
    LPVOID self = ConvertThreadToFiber(nullptr);
    SetLastError(ERROR_INVALID_PARAMETER);
    EXPECT_EQ(FlsGetValue(index), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "a slot never set holds null, and that is no error";
    EXPECT_TRUE(FlsSetValue(index, Value(1)));

    Slot slots[] = {{index, 2, self}, {index, 3, self}, {index, 0, self}};
    LPVOID fibers[3];
    for (int i = 0; i < 3; ++i) {
      fibers[i] = CreateFiber(0, SetAndKeep, &slots[i]);
      SwitchToFiber(fibers[i]);
    }
    for (int i = 0; i < 3; ++i) SwitchToFiber(fibers[i]);
    EXPECT_EQ(FlsGetValue(index), Value(1));
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(slots[i].seenBefore, nullptr) << "fiber " << i;
      EXPECT_EQ(slots[i].seenAfter, Value(slots[i].value)) << "fiber " << i;
    }
    EXPECT_TRUE(called.empty());

    // Deleting a fiber hands its value to the callback; a fiber that holds none calls nothing.
    DeleteFiber(fibers[1]);
    DeleteFiber(fibers[2]);
    EXPECT_EQ(called, std::vector<std::intptr_t>{3});

    // Freeing the index hands over every value still held: the running fiber's and fiber 0's.
    called.clear();
    EXPECT_TRUE(FlsFree(index));
    std::sort(called.begin(), called.end());
    EXPECT_EQ(called, (std::vector<std::intptr_t>{1, 2}));
    // An index handed out again (here the same one, the lowest free) starts out null.
    const DWORD again = FlsAlloc(nullptr);
    ASSERT_NE(again, FLS_OUT_OF_INDEXES);
    EXPECT_EQ(FlsGetValue(again), nullptr) << "a freed index's value came back with it";
    EXPECT_TRUE(FlsFree(again));
    DeleteFiber(fibers[0]);
    EXPECT_EQ(called.size(), 2u) << "a freed index's value is gone from every fiber";
    ConvertFiberToThread();
  });
}

// The values of a thread's running fiber stay with the thread when it stops being a fiber, and
// go to the callbacks when it ends; those it set before it became a fiber become its fiber's.
TEST(FiberServices, FiberLocalValuesStayWithTheThreadUntilItEnds) {
  called.clear();
  const DWORD index = FlsAlloc(Record);
  ASSERT_NE(index, FLS_OUT_OF_INDEXES);
  OnNewThread([&] {
    EXPECT_TRUE(FlsSetValue(index, Value(4)));
    ConvertThreadToFiber(nullptr);
    EXPECT_EQ(FlsGetValue(index), Value(4));
    EXPECT_TRUE(FlsSetValue(index, Value(5)));
    EXPECT_TRUE(ConvertFiberToThread());
    EXPECT_TRUE(called.empty());
    EXPECT_EQ(FlsGetValue(index), Value(5));
  });
  EXPECT_EQ(called, std::vector<std::intptr_t>{5});
  called.clear();
  OnNewThread([&] {
    ConvertThreadToFiber(nullptr);
    FlsSetValue(index, Value(6));
  });
  EXPECT_EQ(called, std::vector<std::intptr_t>{6}) << "when its thread ends";
  called.clear();
  OnNewThread([&] { FlsSetValue(index, Value(7)); });
  EXPECT_EQ(called, std::vector<std::intptr_t>{7}) << "a thread that is no fiber has a slot too";
  called.clear();
  EXPECT_TRUE(FlsFree(index));
  EXPECT_TRUE(called.empty());
}

TEST(FiberServices, FiberLocalStorageRefusesAnIndexNotInUse) {
  OnNewThread([] {
    const DWORD index = FlsAlloc(nullptr);
    ASSERT_NE(index, FLS_OUT_OF_INDEXES);
    EXPECT_TRUE(FlsSetValue(index, Value(9)));
    EXPECT_TRUE(FlsFree(index));
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(FlsFree(index)) << "freed twice";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    for (DWORD unused : {FLS_OUT_OF_INDEXES}) {
      SetLastError(ERROR_SUCCESS);
      EXPECT_FALSE(FlsSetValue(unused, Value(9))) << unused;
      EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << unused;
      SetLastError(ERROR_SUCCESS);
      EXPECT_EQ(FlsGetValue(unused), nullptr) << unused;
      EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << unused;
      SetLastError(ERROR_SUCCESS);
      EXPECT_FALSE(FlsFree(unused)) << unused;
      EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << unused;
    }
  });
}

// Failures give kernel32's error numbers: a stack larger than any object is a parameter error,
// running out of fiber-local storage indexes a memory error, after as many indexes (4079, less
// those the process holds), and a made fiber that has set no value has no slots yet, so that
// reading one is a parameter error until it sets any.
struct Fresh {
  DWORD index;
  DWORD other;
  LPVOID back;
  DWORD error = 0;
  DWORD errorOnceSet = 0;
  PVOID value = Value(-1);
};

void WINAPI ReadBeforeAndAfterSetting(LPVOID parameter) {
  auto* fresh = static_cast<Fresh*>(parameter);
  SetLastError(ERROR_SUCCESS);
  fresh->value = FlsGetValue(fresh->index);
  fresh->error = GetLastError();
  FlsSetValue(fresh->other, Value(1));
  SetLastError(ERROR_SUCCESS);
  FlsGetValue(fresh->index);
  fresh->errorOnceSet = GetLastError();
  SwitchToFiber(fresh->back);
}

TEST(FiberServices, FailuresGiveKernel32sErrorNumbers) {
  OnNewThread([] {
    LPVOID self = ConvertThreadToFiber(nullptr);
    const Sizes tooLarge[] = {{SIZE_MAX, 0, 0}, {0, SIZE_MAX, 0}, {SIZE_MAX, SIZE_MAX, 0}};
    for (const Sizes& size : tooLarge) {
      SetLastError(ERROR_SUCCESS);
      EXPECT_EQ(CreateFiberEx(size.commit, size.reserve, 0, Look, nullptr), nullptr);
      EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << size.commit << ", " << size.reserve;
    }
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(CreateFiber(SIZE_MAX, Look, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    std::vector<DWORD> indexes;
    for (;;) {
      SetLastError(ERROR_SUCCESS);
      const DWORD index = FlsAlloc(nullptr);
      if (index == FLS_OUT_OF_INDEXES) break;
      indexes.push_back(index);
      ASSERT_LE(indexes.size(), 4079u);
    }
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_GE(indexes.size(), 4000u);
    for (const DWORD index : indexes) EXPECT_TRUE(FlsFree(index));

    Fresh fresh{FlsAlloc(nullptr), FlsAlloc(nullptr), self};
    LPVOID fiber = CreateFiber(0, ReadBeforeAndAfterSetting, &fresh);
    SwitchToFiber(fiber);
    EXPECT_EQ(fresh.value, nullptr);
    EXPECT_EQ(fresh.error, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(fresh.errorOnceSet, ERROR_SUCCESS);
    DeleteFiber(fiber);
    FlsFree(fresh.index);
    FlsFree(fresh.other);
    ConvertFiberToThread();
  });
}

// A fiber made on one thread runs on another, one thread at a time, with its locals and its
// fiber-local values, and back.
struct Travel {
  DWORD index;
  LPVOID back;  // the fiber of the thread it runs on now
  std::thread::id ranOn[2];
  int kept[2] = {0, 0};
};

void WINAPI Traveller(LPVOID parameter) {
  auto* travel = static_cast<Travel*>(parameter);
  volatile int local = 1234;
  FlsSetValue(travel->index, Value(8));
  for (int leg = 0; leg < 2; ++leg) {
    travel->ranOn[leg] = std::this_thread::get_id();
    travel->kept[leg] = local + (FlsGetValue(travel->index) == Value(8) ? 1 : 0);
    SwitchToFiber(travel->back);
  }
  SwitchToFiber(travel->back);
}

TEST(FiberServices, AFiberMadeOnOneThreadRunsOnAnother) {
  const DWORD index = FlsAlloc(nullptr);
  ASSERT_NE(index, FLS_OUT_OF_INDEXES);
  Travel travel{index, nullptr, {}};
  LPVOID traveller = nullptr;
  std::thread::id first, second;
  OnNewThread([&] {
    first = std::this_thread::get_id();
    travel.back = ConvertThreadToFiber(nullptr);
    traveller = CreateFiber(0, Traveller, &travel);
    SwitchToFiber(traveller);
    ConvertFiberToThread();
  });
  OnNewThread([&] {
    second = std::this_thread::get_id();
    travel.back = ConvertThreadToFiber(nullptr);
    SwitchToFiber(traveller);
    EXPECT_EQ(GetFiberData(), nullptr);
    DeleteFiber(traveller);
    ConvertFiberToThread();
  });
  EXPECT_EQ(travel.ranOn[0], first);
  EXPECT_EQ(travel.ranOn[1], second);
  EXPECT_EQ(travel.kept[0], 1235);
  EXPECT_EQ(travel.kept[1], 1235);
  FlsFree(index);
}

// Threads switch their own fibers at the same time, each its own running fiber.
constexpr int kRounds = 100000;

struct Counter {
  LPVOID back;
  int count = 0;
};

void WINAPI Count(LPVOID parameter) {
  auto* counter = static_cast<Counter*>(parameter);
  for (;;) {
    ++counter->count;
    SwitchToFiber(counter->back);
  }
}

TEST(FiberServices, ThreadsSwitchTheirOwnFibersAtTheSameTime) {
  constexpr int kThreads = 4;
  std::atomic<int> ready{0};
  int counts[kThreads] = {};
  bool ownFiberEveryRound[kThreads] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      LPVOID self = ConvertThreadToFiber(nullptr);
      Counter counter{self};
      LPVOID fiber = CreateFiber(0, Count, &counter);
      ++ready;
      while (ready < kThreads) std::this_thread::yield();
      bool own = true;
      for (int round = 0; round < kRounds; ++round) {
        SwitchToFiber(fiber);
        own = own && GetCurrentFiber() == self;
      }
      counts[t] = counter.count;
      ownFiberEveryRound[t] = own;
      DeleteFiber(fiber);
      ConvertFiberToThread();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(counts[t], kRounds) << "thread " << t;
    EXPECT_TRUE(ownFiberEveryRound[t]) << "thread " << t;
  }
}

}  // namespace
