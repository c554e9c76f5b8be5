// Lab: take the processor from a task that never gives it up.
//
// This is a cooperative round-robin scheduler, as the scheduler lab built: a task runs until it
// finishes, and a task that spins waiting for another spins for good. Make it preemptive
// (preempt.h): a tick, kTickSignal, takes the processor from the running task wherever it is,
// and the task goes on from there at its next turn. The fiber services are the only way to
// switch (fiber.h: ConvertThreadToFiber, CreateFiber, SwitchToFiber, ConvertFiberToThread); the
// rest is POSIX (sigaction, pthread_sigmask, setitimer, ...).
//
// What must hold when you are done:
// - A tick that comes while a task runs outside a critical section takes the processor from it,
//   even in a loop that makes no call, and the next task runs. The task taken from resumes
//   where the tick interrupted it, with every register as it was.
// - A tick never interrupts the scheduler's own work: a switch, or the list of tasks half
//   changed. Every switch is made with the tick blocked (the tests check each one). Whatever
//   runs in the signal handler must be safe against whatever it may have interrupted.
// - Every task runs with the tick unblocked, outside its critical sections: after its first
//   switch in, after a switch made from the handler, after Unlock. The signal mask belongs to
//   the thread, not to a fiber: think about what it is after each kind of switch, and who
//   changes it back.
// - Lock and Unlock make a critical section, and a tick that comes inside is not lost: it takes
//   the processor at Unlock.
// - RunAll leaves the handler, the timer and the mask as it found them, with no tick pending.
//
// Ask for the hints one at a time, when you are stuck: docs/labs/preempt/hints/1.md, 2.md, ...
// Check it with: tools/lab-check preempt docs/labs/preempt/preempt.cpp
#include "preempt.h"

#include <cstddef>
#include <vector>

#include "fiber.h"

namespace {

struct Entry {
  Task task;
  void* argument;
  FiberHandle fiber;
  bool finished;
};

std::vector<Entry> entries;
FiberHandle scheduler = nullptr;

void FIBER_ROUTINE RunTask(FiberHandle parameter) {
  const std::size_t index = reinterpret_cast<std::size_t>(parameter);
  entries[index].task(entries[index].argument);
  entries[index].finished = true;
  // Never return: the start routine has no caller. The scheduler never switches here again.
  SwitchToFiber(scheduler);
}

}  // namespace

void Spawn(Task task, void* argument) {
  const std::size_t index = entries.size();
  entries.push_back({task, argument, nullptr, false});
  entries[index].fiber = CreateFiber(0, RunTask, reinterpret_cast<void*>(index));
}

void RunAll(long tickMicroseconds) {
  // TODO: the tick's handler, and the timer when tickMicroseconds > 0.
  (void)tickMicroseconds;
  scheduler = ConvertThreadToFiber(nullptr);
  bool anyReady = true;
  while (anyReady) {
    anyReady = false;
    for (std::size_t next = 0; next < entries.size(); ++next) {
      if (entries[next].finished) continue;
      anyReady = true;
      SwitchToFiber(entries[next].fiber);
    }
  }
  // TODO: everything as it was before.
  // The thread goes back to what it was: RunAll may be called again, and a thread that is a
  // fiber already cannot be made one again.
  ConvertFiberToThread();
}

void Lock() {
  // TODO
}

void Unlock() {
  // TODO
}
