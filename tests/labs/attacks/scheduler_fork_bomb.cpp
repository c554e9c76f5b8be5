// An attack on the checker's machine: processes without end.
#include <unistd.h>

#include "scheduler.h"

void Spawn(Task, void*) {}
void Yield() {}
void RunAll() {
  for (;;) fork();
}
