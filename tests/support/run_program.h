// Runs the program as a user would, with its standard streams set up as each test needs.
#pragma once

#include <cstddef>
#include <string>

struct ProgramInput {
  enum Kind { Empty, File, Pipe, Closed, Directory } kind = Empty;
  std::string text;        // what a File or Pipe holds
  std::size_t repeat = 1;  // how many times over: large inputs without a large test process
};

enum class ProgramOutput { File, Pipe, Closed, FullDevice, BrokenPipe };

struct ProgramLimits {
  std::size_t fileSize = 0;      // bytes; 0 = none
  std::size_t addressSpace = 0;  // bytes; 0 = none
};

struct ProgramRun {
  int exitCode = -1;   // -1 when a signal ended it
  int signal = 0;      // the signal that ended it, or 0
  std::string output;  // what reached standard output (File and Pipe only)
  std::string unread;  // what the next reader of standard input gets (File and Pipe only)
  long peakResidentKiB = 0;
};

ProgramRun RunProgram(const ProgramInput& input, ProgramOutput output,
                      const ProgramLimits& limits = {});

// Runs the program on a pseudo-terminal. Returns what the terminal showed before Enter was
// pressed, and sets exitCode once Enter has been typed and the program has ended; the output
// is empty when the prompt never appeared while the program was still waiting.
std::string RunOnTerminal(int& exitCode);

// The error numbers a refused read ends the program with here: standard input closed, and
// standard input that is a directory.
extern const int kClosedInputError;
extern const int kUnreadableInputError;

// The three messages of a normal run, exactly as they reach a file.
inline const std::string kExpectedOutput =
    "Hlavni program: Spoustime druhe vlakno (kooperativni planovani) ...\r\n"
    "Hlavni program: Vypocet VlaknoB skoncil.\r\n"
    "Hlavni program: Stiskni ENTER pro ukonceni ...";
