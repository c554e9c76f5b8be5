// Linked into every GoogleTest program of a Windows build (tests/CMakeLists.txt): creates the file
// that VLAKNA_EXIT_MARKER names as the last thing of the program's exit path, after its static
// destructors. gtest-run forgives wine's SIGSEGV at a process's exit only when the file is there,
// so that a program that faults on its way out, after its report, still fails.
#include <cstdlib>

#include "win32.h"

namespace {

void MarkTheEndOfTheExitPath() {
  const char* path = std::getenv("VLAKNA_EXIT_MARKER");
  if (path == nullptr) return;
  HANDLE marker =
      CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
}

// Exit handlers, static destructors among them, run in the reverse order of their registration:
// registered by the first of the program's constructors, this one runs last.
struct RegisteredFirst {
  RegisteredFirst() { std::atexit(MarkTheEndOfTheExitPath); }
};
__attribute__((init_priority(101))) RegisteredFirst registered_first;

}  // namespace
