// A wrong answer (a task never marked finished).
// The scheduler lab's reference solution, for teachers: keep it away from the handout.
#include <cstddef>
#include <vector>

#include "fiber.h"
#include "scheduler.h"

namespace {

enum class State { kReady, kFinished };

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
  for (;;) SwitchToFiber(scheduler);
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
    }
  }
}
