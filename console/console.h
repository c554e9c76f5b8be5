// Console text streams for the program: standard output and standard input.
//
// Every operation tests its own I/O status. When one fails, the program stops at once with a
// run-time error report on standard output (see run_error.h): the caller never sees a failure.
// Lines end with CR LF (VLAKNA_LINE_END). Output to a character device (a console) is written out
// when each statement completes; output to a file or a pipe is collected and written out at the
// end, or before the program waits for a line from a terminal.
#pragma once

#include "crlf.h"

// Writes text as one statement, with no line end.
void Write(const char* text);

// Writes text and a line end as one statement.
void WriteLine(const char* text);

// Reads one line from standard input and discards it, leaving what follows for the next reader.
// The line ends after LF, CR LF or a lone CR (from a terminal a CR ends it at once); a Ctrl-Z or
// the end of input ends it too, and the end of input is no failure. A failed read is reported
// with its error number.
void ReadLine();
