// What the two lab probes (switch_probe.cpp, record_probe.cpp) share: the one way their facts
// leave the process, the report of a fault, and the register patterns of registers_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "registers.h"

// Sends the lines that follow to the file named by the scenario (argv[1]) in the folder
// VLAKNA_PROBE_RESULTS names (tools/lab-check sets it), so that what the switch under test
// prints cannot disturb them; without it, as when a student reruns the probe by hand, to
// standard output. False when that file cannot be made.
bool OpenResults(int argc, char** argv);

// One line of facts, printf-style.
[[gnu::format(printf, 1, 2)]] void Say(const char* format, ...);

// From now on a fault prints the program counter, the stack pointer and the registers where it
// struck, then what more() adds (may be null), and ends the process with status 3: after a wrong
// switch nothing in it can be trusted.
void CatchFaults(void (*more)());

// Distinct in every register and on either side (0, 1).
std::uint64_t Pattern(std::size_t index, int side);

// A line per register of the register table: its name, the bits a call keeps, and slots' value.
void SayRegisters(const char* what, const RegisterSlots slots);
