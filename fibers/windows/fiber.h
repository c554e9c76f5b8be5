// Fiber services on Windows: kernel32's own ConvertThreadToFiber, CreateFiber and SwitchToFiber.
//
// The two that make fibers are checked for the program: when ConvertThreadToFiber or CreateFiber
// fails, the program stops with a run-time error report carrying GetLastError's code, instead of
// going on with a null handle that would crash the first switch. The rest are kernel32's,
// unchanged (fiber_services.h).
#pragma once

#include "fiber_services.h"

// Names a fiber: the address of its fiber data, as kernel32 hands it out.
using FiberHandle = LPVOID;

// The calling convention of a fiber start routine: stdcall on 32-bit Windows.
#define FIBER_ROUTINE WINAPI

using FiberStartRoutine = LPFIBER_START_ROUTINE;

FiberHandle CheckedConvertThreadToFiber(LPVOID parameter);
FiberHandle CheckedCreateFiber(SIZE_T stackSize, LPFIBER_START_ROUTINE start, LPVOID parameter);

#define ConvertThreadToFiber CheckedConvertThreadToFiber
#define CreateFiber CheckedCreateFiber
