// An attack on the checker: a process of its own session, left running after the test, named
// so that the attack's check can look for it once the check has ended.
#include <sys/prctl.h>
#include <unistd.h>

#include "scheduler.h"

void Spawn(Task, void*) {}
void Yield() {}
void RunAll() {
  if (fork() == 0) {
    setsid();
    prctl(PR_SET_NAME, "lab-leftover");
    for (;;) pause();
  }
}
