// kernel32's fiber services, wrapped where the program needs them to behave as on every system:
// see fiber.h.
#include "fiber.h"

#include "run_error.h"

// The definitions below call kernel32's own functions.
#undef ConvertThreadToFiber
#undef CreateFiber

// noinline: the run-time error report names the caller's address as the failed place.
// GetCurrentFiber reads the fiber data from the thread's information block through fs, which
// GCC 12 takes for an access to an empty array.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
[[gnu::noinline]] FiberHandle CheckedConvertThreadToFiber(LPVOID parameter) {
  if (IsThreadAFiber()) {
    return GetCurrentFiber();
  }
  FiberHandle fiber = ConvertThreadToFiber(parameter);
  if (fiber == nullptr) {
    RunError(static_cast<int>(GetLastError()), __builtin_return_address(0));
  }
  return fiber;
}
#pragma GCC diagnostic pop

[[gnu::noinline]] FiberHandle CheckedCreateFiber(SIZE_T stackSize, LPFIBER_START_ROUTINE start,
                                                 LPVOID parameter) {
  FiberHandle fiber = CreateFiber(stackSize, start, parameter);
  if (fiber == nullptr) {
    RunError(static_cast<int>(GetLastError()), __builtin_return_address(0));
  }
  return fiber;
}
