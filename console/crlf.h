/* The line end that the console writes, CR LF on every system: a plain string literal, so that
   the program's texts (src/dialogue.h), and through them the C program beside the benchmarks and
   the tests, end their lines with this same one. */
#pragma once

#define VLAKNA_LINE_END "\r\n"
