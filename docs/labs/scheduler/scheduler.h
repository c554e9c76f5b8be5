// A round-robin scheduler of fibers on one thread: tasks run in turns, each until it yields or
// finishes, in the order they were spawned.
#pragma once

using Task = void (*)(void* argument);

// Adds a task, ready to run task(argument) on a fiber of its own. Call it before RunAll, or
// from a running task; a task spawned while others run takes its turn after the last of them.
void Spawn(Task task, void* argument);

// Called by a running task: gives the processor to the next ready task, round-robin, and
// returns when this task's turn comes again.
void Yield();

// Called once, on the thread that spawned the tasks: runs every task until each has finished,
// then returns.
void RunAll();
