// The program's checked calls of the fiber services (fiber.h).
#include "fiber.h"

#include <cerrno>

#include "run_error.h"

// The definitions below call the services themselves.
#undef ConvertThreadToFiber
#undef CreateFiber

// noinline: the run-time error report names the caller's address as the failed place.
[[gnu::noinline]] FiberHandle CheckedConvertThreadToFiber(LPVOID parameter) {
  FiberHandle fiber = ConvertThreadToFiber(parameter);
  if (fiber == nullptr) {
    RunError(errno != 0 ? errno : EINVAL, __builtin_return_address(0));
  }
  return fiber;
}

[[gnu::noinline]] FiberHandle CheckedCreateFiber(SIZE_T stackSize, LPFIBER_START_ROUTINE start,
                                                 LPVOID parameter) {
  FiberHandle fiber = CreateFiber(stackSize, start, parameter);
  if (fiber == nullptr) {
    RunError(errno != 0 ? errno : ENOMEM, __builtin_return_address(0));
  }
  return fiber;
}
