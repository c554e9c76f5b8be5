// Reads and discards one line from a handle, leaving what follows for the next reader.
#pragma once

#include "win32.h"

// Returns 0, or GetLastError's code for a read the system refused. End of input is no failure,
// and neither is a pipe whose writer has closed it.
DWORD SkipLine(HANDLE input);
