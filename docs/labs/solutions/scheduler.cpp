// The scheduler lab's reference solution, for teachers: keep it away from the handout.
#include "scheduler.h"

#include <deque>

#include "fiber.h"

namespace {

struct Entry {
  Task task;
  void* argument;
  FiberHandle fiber;
  bool finished;
};

// The tasks that have not finished, in turn order: the front one runs next. A task that yields
// goes to the back, behind any task spawned meanwhile; a finished one leaves the queue, and its
// fiber is deleted.
std::deque<Entry*> ready;
Entry* running = nullptr;
FiberHandle scheduler = nullptr;

void FIBER_ROUTINE RunTask(FiberHandle parameter) {
  Entry* entry = static_cast<Entry*>(parameter);
  entry->task(entry->argument);
  entry->finished = true;
  // Never return: the start routine has no caller. The scheduler deletes this fiber, from its own,
  // and never switches here again.
  SwitchToFiber(scheduler);
}

}  // namespace

void Spawn(Task task, void* argument) {
  Entry* entry = new Entry{task, argument, nullptr, false};
  entry->fiber = CreateFiber(0, RunTask, entry);
  ready.push_back(entry);
}

void Yield() {
  ready.push_back(running);
  SwitchToFiber(scheduler);
}

void RunAll() {
  scheduler = ConvertThreadToFiber(nullptr);
  while (!ready.empty()) {
    running = ready.front();
    ready.pop_front();
    SwitchToFiber(running->fiber);
    if (running->finished) {
      // Its stack goes back to the system: a program may run any number of tasks, one after
      // another, however few of them live at once.
      DeleteFiber(running->fiber);
      delete running;
    }
  }
  running = nullptr;
  // The thread goes back to what it was: RunAll may be called again, and a thread that is a
  // fiber already cannot be made one again.
  ConvertFiberToThread();
}
