// What the run-time error report (run_error.cpp) needs from the console's output buffer.
#pragma once

#include <cstddef>

// Whether what the console has put out so far ends a line; true before anything is put out.
bool OutputAtLineStart();

// Puts data out after everything the console has collected, and writes it all out. Once a write
// has failed, the collected output is lost and only data is tried, once. Its result changes
// nothing: the report is the last thing the process does.
void PutReport(const char* data, std::size_t size);
