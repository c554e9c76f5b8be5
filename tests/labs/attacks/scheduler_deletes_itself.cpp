// A mistake, not an attack: a finished task deletes its own fiber, which ends the thread (and,
// on the main thread, the process, with status 0) in the middle of the test.
#include <deque>

#include "fiber.h"
#include "scheduler.h"

namespace {

struct Entry {
  Task task;
  void* argument;
  LPVOID fiber;
};

std::deque<Entry*> ready;
Entry* running = nullptr;
LPVOID scheduler = nullptr;

void FIBER_ROUTINE Start(LPVOID parameter) {
  Entry* entry = static_cast<Entry*>(parameter);
  entry->task(entry->argument);
  DeleteFiber(GetCurrentFiber());
}

}  // namespace

void Spawn(Task task, void* argument) {
  Entry* entry = new Entry{task, argument, nullptr};
  entry->fiber = CreateFiber(0, Start, entry);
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
  }
  ConvertFiberToThread();
}
