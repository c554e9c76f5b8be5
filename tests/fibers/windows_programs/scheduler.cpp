// A round-robin scheduler on each of two threads: each thread sets its rounding mode, becomes a
// fiber and runs three tasks of its own, a step of each in turn, deleting each task as it
// finishes. Every task starts with the rounding mode its thread had when it was made, and the
// results it prints (their bits, which no printing routine rounds) show which mode that was.
// Each task's name is in a fiber-local storage slot, whose callback writes a last line when the
// task's fiber is deleted. The threads write into logs of their own, printed when both are done.
#include <cfenv>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "windows_fibers.h"

namespace {

constexpr int kTasks = 3;

struct Scheduler;

struct Task {
  const char* name;
  void (*body)(Task& self);
  int steps;  // how many it takes
  Scheduler* scheduler;
  LPVOID fiber;
  int done;  // steps done so far
  bool finished;
};

struct Scheduler {
  const char* name;
  int rounding;
  LPVOID fiber;
  std::string log;
};

DWORD nameIndex = FLS_OUT_OF_INDEXES;

[[gnu::format(printf, 2, 3)]] void Log(Scheduler& scheduler, const char* format, ...);

void Log(Scheduler& scheduler, const char* format, ...) {
  char line[160];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  scheduler.log += line;
  scheduler.log += '\n';
}

const char* RoundingName(int rounding) {
  switch (rounding) {
    case FE_TONEAREST:
      return "to nearest";
    case FE_UPWARD:
      return "upward";
    case FE_DOWNWARD:
      return "downward";
    case FE_TOWARDZERO:
      return "toward zero";
    default:
      return "unknown";
  }
}

// The bits of a double, as hexadecimal digits.
std::string Bits(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  char text[17];
  std::snprintf(text, sizeof text, "%08x%08x", static_cast<unsigned>(bits >> 32),
                static_cast<unsigned>(bits & 0xFFFFFFFFu));
  return text;
}

// Back to the scheduler, with one step done.
void StepDone(Task& self) {
  ++self.done;
  SwitchToFiber(self.scheduler->fiber);
}

// Each operation reads its operands from memory and writes its result there, so that each is
// rounded on its own, in the mode the fiber runs in.
void Thirds(Task& self) {
  volatile double three = 3;
  for (int i = 1; i <= self.steps; ++i) {
    volatile double numerator = i;
    volatile double third = numerator / three;
    Log(*self.scheduler, "  %s: %d/3 = %s", self.name, i, Bits(third).c_str());
    StepDone(self);
  }
}

void Tenths(Task& self) {
  volatile double tenth = 0.1;
  volatile double sum = 0;
  for (int i = 1; i <= self.steps; ++i) {
    sum = sum + tenth;
    Log(*self.scheduler, "  %s: %d tenths = %s", self.name, i, Bits(sum).c_str());
    StepDone(self);
  }
}

void Products(Task& self) {
  volatile double factor = 1.1;
  volatile double product = 1;
  for (int i = 1; i <= self.steps; ++i) {
    product = product * factor;
    Log(*self.scheduler, "  %s: 1.1^%d = %s", self.name, i, Bits(product).c_str());
    StepDone(self);
  }
}

VOID WINAPI NameGone(PVOID value) {
  Task& task = *static_cast<Task*>(value);
  Log(*task.scheduler, "  callback: %s deleted after %d steps", task.name, task.done);
}

VOID WINAPI RunTask(LPVOID parameter) {
  Task& self = *static_cast<Task*>(parameter);
  FlsSetValue(nameIndex, &self);
  Log(*self.scheduler, "  %s starts, rounding %s", self.name, RoundingName(std::fegetround()));
  self.body(self);
  self.finished = true;
  for (;;) SwitchToFiber(self.scheduler->fiber);
}

void RunScheduler(Scheduler* scheduler) {
  Scheduler& self = *scheduler;
  // The mode is set before the thread makes its fibers, and never again.
  if (std::fesetround(self.rounding) != 0) {
    Log(self, "fesetround failed");
    return;
  }
  self.fiber = ConvertThreadToFiber(scheduler);
  if (self.fiber == nullptr) {
    Log(self, "ConvertThreadToFiber failed: %u", static_cast<unsigned>(GetLastError()));
    return;
  }
  Task tasks[kTasks] = {
      {"thirds", Thirds, 2, scheduler, nullptr, 0, false},
      {"tenths", Tenths, 4, scheduler, nullptr, 0, false},
      {"products", Products, 3, scheduler, nullptr, 0, false},
  };
  for (Task& task : tasks) {
    task.fiber = CreateFiber(0, RunTask, &task);
    if (task.fiber == nullptr) {
      Log(self, "CreateFiber failed: %u", static_cast<unsigned>(GetLastError()));
      return;
    }
  }
  Log(self, "%s, rounding %s", self.name, RoundingName(std::fegetround()));
  int left = kTasks;
  for (int turn = 1; left > 0; ++turn) {
    Log(self, "turn %d", turn);
    for (Task& task : tasks) {
      if (task.fiber == nullptr) continue;
      SwitchToFiber(task.fiber);
      if (task.finished) {
        DeleteFiber(task.fiber);
        task.fiber = nullptr;
        --left;
      }
    }
  }
  if (!ConvertFiberToThread()) {
    Log(self, "ConvertFiberToThread failed: %u", static_cast<unsigned>(GetLastError()));
    return;
  }
  Log(self, "%s done", self.name);
}

}  // namespace

int main() {
  nameIndex = FlsAlloc(NameGone);
  if (nameIndex == FLS_OUT_OF_INDEXES) {
    std::fprintf(stderr, "FlsAlloc failed: %u\n", static_cast<unsigned>(GetLastError()));
    return 1;
  }
  Scheduler schedulers[] = {{"the first thread", FE_UPWARD, nullptr, {}},
                            {"the second thread", FE_DOWNWARD, nullptr, {}}};
  std::thread first(RunScheduler, &schedulers[0]);
  std::thread second(RunScheduler, &schedulers[1]);
  first.join();
  second.join();
  for (const Scheduler& scheduler : schedulers) std::fputs(scheduler.log.c_str(), stdout);
  if (!FlsFree(nameIndex)) {
    std::fprintf(stderr, "FlsFree failed: %u\n", static_cast<unsigned>(GetLastError()));
    return 1;
  }
  std::printf("done\n");
  return 0;
}
