// What memory and thread checkers must be told about fiber stacks, and the one place that decides
// it.
//
// AddressSanitizer keeps shadow state per stack and must hear of every switch, or it takes the
// other fiber's frames for overflows of the current stack, and of every stack that goes away, or
// its poisoned frames stay poisoned for whatever is mapped there next. ThreadSanitizer keeps a
// fiber's history of its own and must hear of every switch, or it takes one fiber's accesses for
// another's on the same thread. valgrind must know each fiber stack, or it reads the
// stack-pointer jump of a switch as a program gone wrong. In a build without the sanitizers these
// functions are empty and cost nothing; valgrind's client requests are a few instructions that do
// nothing outside valgrind, and run only when a fiber is created or deleted.
#pragma once

#include <pthread.h>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#endif
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/tsan_interface.h>
#endif
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

// Kept in every fiber record.
struct CheckedStack {
#if defined(__SANITIZE_ADDRESS__)
  // The stack's bounds. A thread's own fiber's are those of the thread's stack, which
  // AddressSanitizer reports at the first switch away from it (FinishSwitch in the fiber
  // switched to).
  const void* lowest = nullptr;
  std::size_t size = 0;
  // The record of a made fiber, at the top of its stack, which LeakSanitizer does not scan (a
  // mapping of the program's own) unless told: what it points to would be taken for leaks.
  std::size_t record = 0;
  // The frames AddressSanitizer moved off the stack (detect_stack_use_after_return) while the
  // fiber is suspended, null while it runs: kept here, so that a fiber deleted while suspended
  // hands them on to the next new fiber instead of leaving them mapped for good.
  void* frames = nullptr;
#endif
#if defined(__SANITIZE_THREAD__)
  void* tsan = nullptr;  // ThreadSanitizer's fiber
#endif
  unsigned valgrind = 0;  // valgrind's id of the stack
  bool own = false;       // the thread's own stack, which belongs to the thread, not to the fiber
};

#if defined(__SANITIZE_ADDRESS__)
// The fiber a switch leaves, so that the fiber it reaches can record the bounds it left from.
inline thread_local CheckedStack* switchingFrom = nullptr;

// The moved-off frames of fibers deleted while suspended, for new fibers to take.
inline pthread_mutex_t framesLock = PTHREAD_MUTEX_INITIALIZER;
inline void* framesLeft[1024];
inline std::size_t framesLeftCount = 0;
#endif

// Where a switch keeps the leaving fiber's moved-off frames: in its record under
// AddressSanitizer, else in the switch's local, which nothing then uses.
inline void** SavedFrames([[maybe_unused]] CheckedStack& stack, [[maybe_unused]] void** local) {
#if defined(__SANITIZE_ADDRESS__)
  return &stack.frames;
#else
  return local;
#endif
}

// The moved-off frames a new fiber starts with: a deleted fiber's, or none.
inline void* ReusedFrames() {
#if defined(__SANITIZE_ADDRESS__)
  pthread_mutex_lock(&framesLock);
  void* frames = framesLeftCount > 0 ? framesLeft[--framesLeftCount] : nullptr;
  pthread_mutex_unlock(&framesLock);
  return frames;
#else
  return nullptr;
#endif
}

// A fiber made on a stack of its own, which spans [lowest, top), with its record of record bytes
// (if any) at top.
inline void RegisterStack([[maybe_unused]] CheckedStack& stack, [[maybe_unused]] void* lowest,
                          [[maybe_unused]] void* top, [[maybe_unused]] std::size_t record = 0) {
#if defined(__SANITIZE_ADDRESS__)
  stack.lowest = lowest;
  stack.size = static_cast<std::size_t>(static_cast<char*>(top) - static_cast<char*>(lowest));
  stack.record = record;
  if (record != 0) __lsan_register_root_region(top, record);
#endif
#if defined(__SANITIZE_THREAD__)
  stack.tsan = __tsan_create_fiber(0);
#endif
#if defined(VALGRIND_STACK_REGISTER)
  stack.valgrind = VALGRIND_STACK_REGISTER(lowest, static_cast<char*>(top) - 1);
#endif
}

// The fiber a thread becomes, on the thread's own stack. AddressSanitizer knows that stack's
// bounds, also the first thread's, which the layer does not read (fiber.cpp): it reports them
// at the end of a switch, here one that leaves the stack where it is and comes back at once.
inline void RegisterThreadStack([[maybe_unused]] CheckedStack& stack) {
#if defined(__SANITIZE_ADDRESS__)
  static const char nowhere = 0;
  void* frames = nullptr;
  __sanitizer_start_switch_fiber(&frames, &nowhere, 1);
  __sanitizer_finish_switch_fiber(frames, &stack.lowest, &stack.size);
  __sanitizer_start_switch_fiber(&frames, stack.lowest, stack.size);
  __sanitizer_finish_switch_fiber(frames, nullptr, nullptr);
#endif
#if defined(__SANITIZE_THREAD__)
  stack.tsan = __tsan_get_current_fiber();
#endif
  stack.own = true;
}

// A fiber's stack [lowest, top) goes away, and nothing runs on it; its frames reached no lower
// than deepest, where it last stopped.
inline void ForgetStack([[maybe_unused]] CheckedStack& stack, [[maybe_unused]] void* lowest,
                        [[maybe_unused]] void* top, [[maybe_unused]] void* deepest) {
  if (stack.own) {
    return;
  }
#if defined(__SANITIZE_ADDRESS__)
  {
    // Only what frames left poisoned above deepest (and the last frames, which ended the thread
    // from below it): the shadow of the whole stack, an eighth of it, would all become resident.
    constexpr std::size_t kBelow = 128 * 1024;
    char* from = static_cast<char*>(deepest) - kBelow;
    if (deepest == nullptr || from < lowest || from > top) from = static_cast<char*>(lowest);
    __asan_unpoison_memory_region(from, static_cast<std::size_t>(static_cast<char*>(top) - from));
    if (stack.record != 0) __lsan_unregister_root_region(top, stack.record);
    pthread_mutex_lock(&framesLock);
    if (stack.frames != nullptr && framesLeftCount < sizeof framesLeft / sizeof framesLeft[0]) {
      framesLeft[framesLeftCount++] = stack.frames;
    }
    pthread_mutex_unlock(&framesLock);
  }
#endif
#if defined(__SANITIZE_THREAD__)
  __tsan_destroy_fiber(stack.tsan);
#endif
#if defined(VALGRIND_STACK_DEREGISTER)
  VALGRIND_STACK_DEREGISTER(stack.valgrind);
#endif
}

// The thread ends from a fiber, its own fiber's being thread: the frames left on its own stack
// never return, and AddressSanitizer must not take their poisoned slots for live ones as the
// thread winds up; ThreadSanitizer ends a thread only on the thread's own fiber.
//
// ThreadSanitizer's own thread is a thread to the C library, so that a process whose last thread
// of its own ends this way would not end (the main thread a zombie, that thread sleeping on): it
// is stopped first, as before a sandbox, which the rest of the run does without.
inline void AbandonFrames([[maybe_unused]] const CheckedStack& thread) {
#if defined(__SANITIZE_THREAD__)
  __tsan_switch_to_fiber(thread.tsan, 0);
  __sanitizer_sandbox_arguments arguments{};
  __sanitizer_sandbox_on_notify(&arguments);
#endif
#if defined(__SANITIZE_ADDRESS__)
  if (thread.lowest != nullptr) __asan_unpoison_memory_region(thread.lowest, thread.size);
#endif
}

// Right before the stack pointer moves to to's stack. *frames keeps the leaving fiber's
// frames that AddressSanitizer moved off the stack (detect_stack_use_after_return), until
// FinishSwitch gets it back when this fiber runs again.
inline void StartSwitch([[maybe_unused]] CheckedStack& from,
                        [[maybe_unused]] const CheckedStack& to, [[maybe_unused]] void** frames) {
#if defined(__SANITIZE_ADDRESS__)
  switchingFrom = &from;
  __sanitizer_start_switch_fiber(frames, to.lowest, to.size);
#endif
#if defined(__SANITIZE_THREAD__)
  __tsan_switch_to_fiber(to.tsan, 0);
#endif
}

// First thing on the stack a switch has reached: frames is what StartSwitch saved when this
// fiber left, or null on a new fiber's first entry.
inline void FinishSwitch([[maybe_unused]] void* frames) {
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_finish_switch_fiber(frames, &switchingFrom->lowest, &switchingFrom->size);
#endif
}
