// A program for the debugger checks of fibers on several threads (gdb_threads.py,
// lldb_threads.py). When it calls Stopped, where the checks stop it:
//   fiber 1  the first thread's own, running there, in Stopped
//   fiber 2  Parked, made on the first thread and suspended there
//   fiber 3  made on the first thread, run, and deleted: gone
//   fiber 4  Migrant, made on the first thread and never run there, running on the second
//   fiber 5  the second thread's own, suspended in SecondThread
// Then it lets the second thread go back to its own fiber and end, and exits with 0.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "fiber_services.h"

namespace {

FiberHandle firstThread = nullptr;
FiberHandle secondThread = nullptr;
std::atomic<bool> migrantRuns{false};
std::atomic<bool> released{false};

[[gnu::noinline]] void FIBER_ROUTINE Parked(FiberHandle) {
  for (;;) SwitchToFiber(firstThread);
}

[[gnu::noinline]] void FIBER_ROUTINE Doomed(FiberHandle) {
  for (;;) SwitchToFiber(firstThread);
}

[[gnu::noinline]] void FIBER_ROUTINE Migrant(FiberHandle) {
  migrantRuns = true;
  // Waits in no system call: lldb cannot unwind a thread stopped in 32-bit x86's vDSO from a
  // core file.
  while (!released) {
  }
  for (;;) SwitchToFiber(secondThread);
}

[[gnu::noinline]] void* SecondThread(void* migrant) {
  secondThread = ConvertThreadToFiber(nullptr);
  if (secondThread == nullptr) return migrant;
  SwitchToFiber(migrant);
  return nullptr;
}

}  // namespace

// Where the checks stop the program. extern "C": one name in every build.
extern "C" [[gnu::noinline]] void Stopped() { asm volatile("" ::: "memory"); }

int main() {
  firstThread = ConvertThreadToFiber(nullptr);
  FiberHandle parked = CreateFiber(0, Parked, nullptr);
  FiberHandle doomed = CreateFiber(0, Doomed, nullptr);
  FiberHandle migrant = CreateFiber(0, Migrant, nullptr);
  if (firstThread == nullptr || parked == nullptr || doomed == nullptr || migrant == nullptr) {
    std::fputs("cannot make the fibers\n", stderr);
    return 1;
  }
  SwitchToFiber(parked);
  SwitchToFiber(doomed);
  DeleteFiber(doomed);
  pthread_t second;
  if (pthread_create(&second, nullptr, SecondThread, migrant) != 0) {
    std::fputs("cannot start the second thread\n", stderr);
    return 1;
  }
  while (!migrantRuns) usleep(1000);
  Stopped();
  released = true;
  void* result = nullptr;
  pthread_join(second, &result);
  return result == nullptr ? 0 : 1;
}
