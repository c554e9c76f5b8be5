// Reads and discards one line from a file descriptor, leaving what follows for the next reader.
#pragma once

// Returns 0, or the errno of a read the system refused. End of input is no failure.
int SkipLine(int fd);
