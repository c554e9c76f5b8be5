// kernel32's fiber services, with the two that make fibers checked for the program: see fiber.h.
#include "fiber.h"

#include "run_error.h"

// The definitions below call kernel32's own functions.
#undef ConvertThreadToFiber
#undef CreateFiber

// noinline: the run-time error report names the caller's address as the failed place.
[[gnu::noinline]] FiberHandle CheckedConvertThreadToFiber(LPVOID parameter) {
  FiberHandle fiber = ConvertThreadToFiber(parameter);
  if (fiber == nullptr) {
    RunError(static_cast<int>(GetLastError()), __builtin_return_address(0));
  }
  return fiber;
}

[[gnu::noinline]] FiberHandle CheckedCreateFiber(SIZE_T stackSize, LPFIBER_START_ROUTINE start,
                                                 LPVOID parameter) {
  FiberHandle fiber = CreateFiber(stackSize, start, parameter);
  if (fiber == nullptr) {
    RunError(static_cast<int>(GetLastError()), __builtin_return_address(0));
  }
  return fiber;
}
