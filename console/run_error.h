// The report that ends the program when an operation of the platform layer fails.
#pragma once

// Writes "Runtime error <code> at $<place>" to standard output, then a trace of place and its
// callers and an empty line, and ends the process with exit status code. place is the return
// address of the failed call, so that the report points into the code that made it.
[[noreturn]] void RunError(int code, const void* place);
