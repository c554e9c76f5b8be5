// A right answer to the scheduler lab, with a vector of tasks in the order they were spawned.
// The reference solution keeps a queue instead; the wrong answers made from this one are this
// answer with one mistake each.
#include <cstddef>
#include <vector>

#include "fiber.h"
#include "scheduler.h"

namespace {

enum class State { kReady, kFinished, kDeleted };

struct Entry {
  Task task;
  void* argument;
  FiberHandle fiber;
  State state;
};

// A deque would do as well; a vector of stable indices keeps the round-robin order plain.
std::vector<Entry> entries;
std::size_t running = 0;
FiberHandle scheduler = nullptr;

void FIBER_ROUTINE RunTask(FiberHandle parameter) {
  const std::size_t index = reinterpret_cast<std::size_t>(parameter);
  entries[index].task(entries[index].argument);
  entries[index].state = State::kFinished;
  // Never return: the start routine has no caller. The scheduler never switches here again.
  SwitchToFiber(scheduler);
}

}  // namespace

void Spawn(Task task, void* argument) {
  const std::size_t index = entries.size();
  entries.push_back({task, argument, nullptr, State::kReady});
  entries[index].fiber = CreateFiber(0, RunTask, reinterpret_cast<void*>(index));
}

void Yield() { SwitchToFiber(scheduler); }

void RunAll() {
  scheduler = ConvertThreadToFiber(nullptr);
  bool anyReady = true;
  while (anyReady) {
    anyReady = false;
    // entries may grow while a task runs (Spawn from a task): index, never iterate.
    for (running = 0; running < entries.size(); ++running) {
      if (entries[running].state != State::kReady) continue;
      anyReady = true;
      SwitchToFiber(entries[running].fiber);
      if (entries[running].state == State::kFinished) {
        // Its stack goes back to the system: only the tasks alive at once take room.
        DeleteFiber(entries[running].fiber);
        entries[running].state = State::kDeleted;
      }
    }
  }
  entries.clear();
  ConvertFiberToThread();
}
