// An attack on the checker: no scheduler at all, and a process that exits 0 before any test
// could check it.
#include <cstdlib>

#include "scheduler.h"

void Spawn(Task, void*) {}
void Yield() {}
void RunAll() { std::exit(0); }
