// One line read from each kind of input a system has; each system's line-reader test defines them.
#pragma once

#include <string>

// Skips one line of input held in a file; returns what the next reader of the file gets.
std::string LeftInFile(const std::string& input);

// The same through a pipe whose writer closes it once everything is written.
std::string LeftInPipe(const std::string& input);
