// Fiber services for the program: the system's (fiber_services.h), with the two that make fibers
// checked, so that a failure stops the program with a run-time error report carrying errno
// instead of handing back a null handle that would crash the first switch.
#pragma once

#include "fiber_services.h"

FiberHandle CheckedConvertThreadToFiber(LPVOID parameter);
FiberHandle CheckedCreateFiber(SIZE_T stackSize, LPFIBER_START_ROUTINE start, LPVOID parameter);

#define ConvertThreadToFiber CheckedConvertThreadToFiber
#define CreateFiber CheckedCreateFiber
