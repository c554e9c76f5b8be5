// A preemptive round-robin scheduler of fibers on one thread: a tick, the signal SIGALRM, takes
// the processor from the running task and gives it to the next ready one, whether or not the
// task ever gives it up itself.
#pragma once

#include <csignal>

using Task = void (*)(void* argument);

// The signal that takes the processor: the one an ITIMER_REAL timer raises.
inline constexpr int kTickSignal = SIGALRM;

// Adds a task, ready to run task(argument) on a fiber of its own. Call it before RunAll, from
// the thread that calls RunAll.
void Spawn(Task task, void* argument);

// Called on the thread that spawned the tasks: runs the tasks in turns, in the order they were
// spawned, each until it finishes or a tick takes the processor from it; a task a tick took the
// processor from goes on, where it was interrupted, at its next turn. Returns when every task
// has finished, with the tick's handler, the timer and the thread's signal mask as they were
// before, and no tick left pending.
//
// tickMicroseconds > 0: a timer raises the tick every tickMicroseconds while RunAll runs.
// 0: no timer; ticks come only from elsewhere (kill, raise, pthread_kill: the tests).
void RunAll(long tickMicroseconds);

// A critical section of the running task: no tick takes the processor from it between Lock and
// Unlock; a tick that comes meanwhile takes it at Unlock. A task keeps inside one everything it
// shares with other tasks, and every call of a function that is not async-signal-safe (malloc,
// printf, most of the C++ library). Not nested.
void Lock();
void Unlock();
