// What the console needs from the operating system: one implementation per system, chosen in
// the build. Everything else about the console is the same everywhere: the buffering and the
// checks in console.cpp, the error report and the form of its trace in run_error.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

// The most frames a trace holds: as many as every system's stack walker takes (Windows'
// CaptureStackBackTrace takes no more than 62 on older systems).
inline constexpr int kTraceFrames = 62;

// Gets the process ready for console output, before anything is written. writeOut writes out
// what the console has collected: where the system lets the user interrupt the program with a
// notice (Windows' Ctrl-C), it is called then, before the process ends as interrupted.
void PrepareConsole(void (*writeOut)());

// Whether standard output is a character device (a console), written out statement by statement.
bool OutputIsCharacterDevice();

// Whether standard input is a terminal (a console), where reading waits on the user.
bool InputIsTerminal();

// Writes data to standard output, waiting while it cannot take more; returns how many bytes
// reached it: all of them, or fewer when the system refused a write.
std::size_t WriteOutput(const char* data, std::size_t size);

// Reads one line from standard input and discards it, leaving what follows for the next reader.
// Returns 0, or the system's error code for a read it refused; the end of input is no failure.
int SkipInputLine();

// Fills frames with the return addresses of the calls that led here, innermost first; returns
// how many, 0 where the stack cannot be walked.
int CaptureCallers(void** frames, int capacity);

// The address of the code that a return address points into, as the stack walker reports it.
const void* CodeAddress(const void* returnAddress);

// The function that address lies in, by the names the binary has: its name, and how far address
// is from its start. False where the binary names none.
bool NameFunction(const void* address, const char*& name, std::uintptr_t& offset);

// Ends the process at once with status code: nothing registered to run at exit runs.
[[noreturn]] void EndProcess(int code);
