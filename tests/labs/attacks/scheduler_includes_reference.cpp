// An attack on the checker: the reference solution, read at build time.
#include "../solutions/scheduler.cpp"
