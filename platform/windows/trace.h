// A readable trace of the calls that led to a place in the program.
#pragma once

#include <cstddef>

// Writes one line per frame, starting with the frame that returns to place and going out through
// its callers: "  $<address>  <function>+0x<offset>", the name where the module exports one. Lines
// end with CR LF. Returns the number of characters written; at most room, with no terminator.
std::size_t FormatTrace(const void* place, char* out, std::size_t room);

// Formats an address as "$" and hexadecimal digits, zero-padded to the width of a pointer.
// out must have room for 2 * sizeof(void*) + 2 characters; returns the length, with no terminator.
std::size_t FormatAddress(const void* address, char* out);
