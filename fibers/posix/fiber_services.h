// The Windows fiber services, offered on this system under their Windows names and with the
// behaviour Windows documents for them, so that a Windows fiber example builds here with only its
// include changed. A failure returns NULL, FALSE or FLS_OUT_OF_INDEXES and leaves an error code
// for GetLastError, numbered as on Windows; where the system refused, errno holds its reason.
#pragma once

// For C programs as for C++ ones: C's headers, not C++'s, and C linkage.
#if defined(__cplusplus)
#include <cstddef>
#include <cstdint>
extern "C" {
#else
#include <stddef.h>
#include <stdint.h>
#endif

// Windows' names for the types the services take, by their documented sizes: BOOL an int, DWORD
// 32 bits unsigned, ULONG_PTR and SIZE_T unsigned and as wide as a pointer.
typedef int BOOL;
typedef uint32_t DWORD;
typedef void* PVOID;
typedef void* LPVOID;
typedef size_t SIZE_T;
typedef uintptr_t ULONG_PTR;
#define VOID void
#define TRUE 1
#define FALSE 0

// The calling convention of the services, their start routines and fiber-local storage
// callbacks: stdcall on 32-bit Windows, the default one on these ABIs, which have no other.
#if !defined(__stdcall)
#define __stdcall
#endif
#define WINAPI __stdcall
#define CALLBACK __stdcall
#define FIBER_ROUTINE WINAPI

// Names a fiber: the address of its record, whose first word is the fiber's start parameter.
typedef void* FiberHandle;
typedef void(FIBER_ROUTINE* FiberStartRoutine)(FiberHandle parameter);
typedef FiberStartRoutine PFIBER_START_ROUTINE;
typedef PFIBER_START_ROUTINE LPFIBER_START_ROUTINE;
typedef VOID(WINAPI* PFLS_CALLBACK_FUNCTION)(PVOID value);

// Switch the floating-point state with the fiber. The switch here always does.
#define FIBER_FLAG_FLOAT_SWITCH 0x1
#define FLS_OUT_OF_INDEXES ((DWORD)0xFFFFFFFF)
// The fiber-local storage indexes a process has, FlsAlloc's for the program and one that
// FlsAlloc never returns, 0.
#define FLS_MAXIMUM_AVAILABLE 4080

#define ERROR_SUCCESS ((DWORD)0)
#define ERROR_NOT_ENOUGH_MEMORY ((DWORD)8)
#define ERROR_INVALID_PARAMETER ((DWORD)87)
#define ERROR_NO_MORE_ITEMS ((DWORD)259)
#define ERROR_ALREADY_FIBER ((DWORD)1280)
#define ERROR_ALREADY_THREAD ((DWORD)1281)

// The calling thread's last error code, which every service below sets when it fails.
DWORD GetLastError(void);
void SetLastError(DWORD error);

// Makes the calling thread a fiber and returns its handle; its fiber data is parameter. Fails
// with ERROR_ALREADY_FIBER on a thread that is a fiber already.
FiberHandle ConvertThreadToFiber(LPVOID parameter);
FiberHandle ConvertThreadToFiberEx(LPVOID parameter, DWORD flags);

// Ends the calling thread's life as a fiber: the record ConvertThreadToFiber made is freed, and
// its fiber-local values stay with the thread. Fails with ERROR_ALREADY_THREAD on a thread that
// is not a fiber.
BOOL ConvertFiberToThread(void);

// Creates a fiber that runs start(parameter) on a stack of its own from the first switch to it.
// stackSize is the stack's initial commit (0: the default); the stack reserves the program's
// default (the build's VLAKNA_DEFAULT_STACK_SIZE), or the commit where that is more, rounded up
// to 64 KiB and to at least 1 MiB, as kernel32 does. A size larger than any object fails with
// ERROR_INVALID_PARAMETER, no room for the stack with ERROR_NOT_ENOUGH_MEMORY. The reserve is
// address space only: a page costs memory once it is touched, and an inaccessible guard region
// below it makes an overflow fault at once.
FiberHandle CreateFiber(SIZE_T stackSize, LPFIBER_START_ROUTINE start, LPVOID parameter);
// The same with the reserve given (0: the default). FIBER_FLAG_FLOAT_SWITCH is the only flag.
FiberHandle CreateFiberEx(SIZE_T stackCommitSize, SIZE_T stackReserveSize, DWORD flags,
                          LPFIBER_START_ROUTINE start, LPVOID parameter);

// Deletes a fiber: its fiber-local storage callbacks run, and a suspended fiber's stack and record
// are freed; NULL is nothing to delete. A thread that deletes its running fiber ends without
// unwinding the fiber's frames; where it is the process's last, the process ends with status 1,
// without the program's exit handlers.
void DeleteFiber(LPVOID fiber);

// Suspends the calling fiber here and resumes fiber, where it was suspended or at the start of
// its start routine; fiber may have run on any thread before, but runs on one at a time. Returns
// when some fiber switches back to the caller, at once if fiber is the caller. Memory written
// before the switch is seen by the fiber that runs next.
void SwitchToFiber(LPVOID fiber);

// The calling thread's running fiber, and its fiber data (the first word of its record); null on
// a thread that is not a fiber.
PVOID GetCurrentFiber(void);
PVOID GetFiberData(void);
BOOL IsThreadAFiber(void);

// Fiber-local storage: an index names a slot that every fiber has (a thread that is not a fiber
// has one too). A slot's callback, if any, gets each value left in it when its fiber is
// deleted or its thread ends, and when the index is freed.
// FlsGetValue in a made fiber that has set no value yet fails with ERROR_INVALID_PARAMETER, as on
// kernel32; FlsAlloc fails with ERROR_NOT_ENOUGH_MEMORY after 4079 indexes.
//
// Where this layer is stricter than kernel32, deliberately:
// - FlsSetValue and FlsGetValue on an index never allocated, or freed, fail with
//   ERROR_INVALID_PARAMETER (kernel32 succeeds).
// - SwitchToFiber to a handle that names no live fiber (deleted, never made, or the own fiber of
//   a thread that ended while another fiber ran, whose stack went with the thread) is a run-time
//   error naming the handle; DeleteFiber of one is refused with ERROR_INVALID_PARAMETER (kernel32
//   runs or frees whatever lies at that address; it keeps an ended thread's first stack).
// - SwitchToFiber on a thread that is no fiber is a run-time error naming the handle (kernel32
//   writes through the thread's empty fiber pointer: under wine, a page fault).
DWORD FlsAlloc(PFLS_CALLBACK_FUNCTION callback);
BOOL FlsFree(DWORD index);
PVOID FlsGetValue(DWORD index);
BOOL FlsSetValue(DWORD index, PVOID value);

#if defined(__cplusplus)
}  // extern "C"
#endif
