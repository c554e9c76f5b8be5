// A thread with nothing of C++ on its stack: for a test whose thread ends where the system ends
// it (ExitThread, pthread_exit), past frames whose destructors would free what they hold.
#pragma once

#if defined(_WIN32)
#include "win32.h"
#else
#include <pthread.h>
#endif

using BareThreadRoutine = void (*)();

#if defined(_WIN32)
inline DWORD WINAPI RunBareThread(LPVOID parameter) {
  reinterpret_cast<BareThreadRoutine>(parameter)();
  return 0;
}
#endif

// Runs routine on a new thread and waits for that thread to end.
inline void OnBareThread(BareThreadRoutine routine) {
#if defined(_WIN32)
  HANDLE thread =
      CreateThread(nullptr, 0, RunBareThread, reinterpret_cast<LPVOID>(routine), 0, nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
#else
  pthread_t thread;
  pthread_create(
      &thread, nullptr,
      [](void* parameter) -> void* {
        reinterpret_cast<BareThreadRoutine>(parameter)();
        return nullptr;
      },
      reinterpret_cast<void*>(routine));
  pthread_join(thread, nullptr);
#endif
}
