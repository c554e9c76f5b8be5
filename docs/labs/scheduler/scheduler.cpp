// Lab: write a round-robin scheduler (scheduler.h) on the fiber services (fiber.h:
// ConvertThreadToFiber, CreateFiber, SwitchToFiber, DeleteFiber, ConvertFiberToThread).
//
// What must hold when you are done (the tests check each):
// - Tasks run in turns, in the order they were spawned, each until it yields or finishes; a
//   task that yields goes on, at its next turn, right after its Yield.
// - A finished task never runs again, and the others go on until each has finished.
// - A task spawned by a running task runs too, in its turn after those already there.
// - RunAll returns, on the thread that called it, once every task has finished.
// - A run may spawn far more tasks than could live at once (100,000 of them, a few at a time):
//   what a finished task held is given back.
// - A fiber's start routine never returns: it has no caller to return to.
//
// Ask for the hints one at a time, when you are stuck: docs/labs/scheduler/hints/1.md, 2.md, ...
// Check it with: tools/lab-check scheduler docs/labs/scheduler/scheduler.cpp
#include "scheduler.h"

#include "fiber.h"

void Spawn(Task task, void* argument) {
  // TODO: create the task's fiber and add it, ready, at the end of the list.
  (void)task;
  (void)argument;
}

void Yield() {
  // TODO: switch from the running task back to the scheduler.
}

void RunAll() {
  // TODO: switch to each ready task in turn until every task has finished.
}
