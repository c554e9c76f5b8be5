// A wrong answer to the preemption lab: Lock keeps no tick out, so a tick inside a critical
// section takes the processor between a read and its write.
#include <pthread.h>
#include <sys/time.h>

#include <csignal>
#include <cstddef>
#include <vector>

#include "fiber.h"
#include "preempt.h"

namespace {

struct Entry {
  Task task;
  void* argument;
  FiberHandle fiber;
  bool finished;
};

// Filled before RunAll only: the handler never meets it half-grown.
std::vector<Entry> entries;
FiberHandle scheduler = nullptr;

sigset_t TickSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, kTickSignal);
  return set;
}

void BlockTick() {
  const sigset_t tick = TickSet();
  pthread_sigmask(SIG_BLOCK, &tick, nullptr);
}

void UnblockTick() {
  const sigset_t tick = TickSet();
  pthread_sigmask(SIG_UNBLOCK, &tick, nullptr);
}

// Runs only while a task runs outside a critical section: everywhere else the tick is blocked.
// The task's registers and its signal mask are in the signal's frame, on the task's own stack:
// the switch leaves them there, and the return from this handler, at the task's next turn,
// takes them back.
void OnTick(int) { SwitchToFiber(scheduler); }

void FIBER_ROUTINE RunTask(FiberHandle parameter) {
  const std::size_t index = reinterpret_cast<std::size_t>(parameter);
  // The first switch here came from RunAll, with the tick blocked.
  UnblockTick();
  entries[index].task(entries[index].argument);
  BlockTick();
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
  const sigset_t tick = TickSet();
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &tick, &before);
  struct sigaction action = {};
  action.sa_handler = OnTick;
  sigemptyset(&action.sa_mask);
  // Not SA_NODEFER: the tick stays blocked while the handler switches. Not SA_ONSTACK: the
  // signal's frame must stay on the interrupted task's own stack, where it waits for the
  // task's next turn; one alternate stack would be shared by every task interrupted.
  action.sa_flags = SA_RESTART;
  struct sigaction previous;
  sigaction(kTickSignal, &action, &previous);
  scheduler = ConvertThreadToFiber(nullptr);
  struct itimerval timer = {};
  if (tickMicroseconds > 0) {
    timer.it_interval.tv_sec = tickMicroseconds / 1000000;
    timer.it_interval.tv_usec = tickMicroseconds % 1000000;
    timer.it_value = timer.it_interval;
    setitimer(ITIMER_REAL, &timer, nullptr);
  }

  bool anyReady = true;
  while (anyReady) {
    anyReady = false;
    for (std::size_t next = 0; next < entries.size(); ++next) {
      if (entries[next].finished) continue;
      anyReady = true;
      SwitchToFiber(entries[next].fiber);
      // Back here from the handler, or from a task that finished: the tick is blocked.
    }
  }

  if (tickMicroseconds > 0) {
    const struct itimerval stopped = {};
    setitimer(ITIMER_REAL, &stopped, nullptr);
  }
  // A tick that came after the last task finished is pending: ignoring the signal discards it,
  // so that the handler restored below never sees a tick meant for the scheduler.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(kTickSignal, &ignore, nullptr);
  sigaction(kTickSignal, &previous, nullptr);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  // The thread goes back to what it was: RunAll may be called again, and a thread that is a
  // fiber already cannot be made one again.
  ConvertFiberToThread();
}

// The tick blocked is the processor's interrupts disabled: on one thread, nothing else can run.
void Lock() {}

// A tick that came inside is delivered right here, and takes the processor.
void Unlock() { UnblockTick(); }
