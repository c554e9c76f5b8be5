// Lab: write a round-robin scheduler on the fiber services (fiber.h).
//
// Keep a list of tasks, each with its fiber and a state: ready or finished. RunAll turns the
// thread into a fiber (the scheduler's own) and then, as long as some task is ready, switches
// to the next ready one in turn; Yield switches from the running task back to the scheduler.
// A task's fiber runs a start routine of yours that calls the task, marks it finished and
// switches back to the scheduler for good: a fiber's start routine must never return. The
// scheduler then deletes that fiber (DeleteFiber), from its own fiber, so that its stack goes
// back: a run may spawn far more tasks than could live at once.
//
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
