// Fiber services on Windows: kernel32's own ConvertThreadToFiber, CreateFiber and SwitchToFiber.
//
// Two of them are wrapped, so that they behave as the program may rely on everywhere:
// ConvertThreadToFiber on a thread that is a fiber already returns the running fiber (kernel32
// fails with ERROR_ALREADY_FIBER), and CreateFiber stops the program with a run-time error report
// carrying GetLastError's code when no fiber can be made, instead of handing back a null handle
// that would crash the first switch. SwitchToFiber is kernel32's, unchanged.
#pragma once

#include "win32.h"

// Names a fiber: the address of its fiber data, as kernel32 hands it out.
using FiberHandle = LPVOID;

// The calling convention of a fiber start routine: stdcall on 32-bit Windows.
#define FIBER_ROUTINE WINAPI

using FiberStartRoutine = LPFIBER_START_ROUTINE;

FiberHandle CheckedConvertThreadToFiber(LPVOID parameter);
FiberHandle CheckedCreateFiber(SIZE_T stackSize, LPFIBER_START_ROUTINE start, LPVOID parameter);

#define ConvertThreadToFiber CheckedConvertThreadToFiber
#define CreateFiber CheckedCreateFiber
