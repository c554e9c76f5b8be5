// What the console needs from the operating system: one implementation per system, chosen in
// the build. Everything else about the console (buffering, the checks, the error report) is the
// same everywhere and lives in console.cpp.
#pragma once

#include <cstddef>

// Gets the process ready for console output, before anything is written.
void PrepareConsole();

// Whether standard output is a character device (a console), written out statement by statement.
bool OutputIsCharacterDevice();

// Writes all of data to standard output at once; false when the system refuses the write or
// transfers fewer bytes.
bool WriteOutput(const char* data, std::size_t size);

// Reads one line from standard input and discards it, leaving what follows for the next reader.
// Returns 0, or the system's error code for a read it refused; the end of input is no failure.
int SkipInputLine();

// Fills frames with the return addresses of the calls that led here, innermost first; returns
// how many.
int CaptureCallers(void** frames, int capacity);

// The address of the code that a return address points into, as the stack walker reports it.
const void* CodeAddress(const void* returnAddress);

// Writes "  <function>+0x<offset>" for the function around address into out (room characters,
// terminator included), or an empty string where the binary names none.
void NameFunction(const void* address, char* out, std::size_t room);

// Ends the process at once with status code: nothing registered to run at exit runs.
[[noreturn]] void EndProcess(int code);
