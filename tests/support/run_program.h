// Runs the program as a user would, with its standard streams set up as each test needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dialogue.h"

struct ProgramInput {
  // NonBlockingPipe: a pipe handed over non-blocking, into which text is written only a while
  // after the program has started. PacketPipe: a pipe in packet mode (POSIX only), each time
  // text is written one packet. Socket: one end of a stream socket pair (POSIX only).
  enum Kind {
    Empty,
    File,
    Pipe,
    NonBlockingPipe,
    PacketPipe,
    Socket,
    Closed,
    Directory
  } kind = Empty;
  std::string text;        // what a File or a pipe holds
  std::size_t repeat = 1;  // how many times over: large inputs without a large test process
  std::uint64_t size = 0;  // File only: the file goes on with a hole up to this many bytes
};

// FullNonBlockingPipe: a pipe handed over non-blocking and already full, which the test drains
// only a while after the program has started.
enum class ProgramOutput { File, Pipe, FullNonBlockingPipe, Closed, FullDevice, BrokenPipe };

struct ProgramLimits {
  std::size_t fileSize = 0;      // bytes; 0 = none
  std::size_t addressSpace = 0;  // bytes; 0 = none
  std::size_t stack = 0;         // bytes; 0 = none
};

struct ProgramRun {
  int exitCode = -1;   // -1 when a signal ended it
  int signal = 0;      // the signal that ended it, or 0
  std::string output;  // what reached standard output (File and pipes only)
  std::string unread;  // what the next reader of standard input gets (pipes, files with no hole)
  std::uint64_t inputOffset = 0;  // File only: where the next reader of it starts
  long peakResidentKiB = 0;  // 0 when it could not be read: wine cannot, once the process ended
};

// wrapper, where given, is a command that starts the program: a tracer that injects a fault.
ProgramRun RunProgram(const ProgramInput& input, ProgramOutput output,
                      const ProgramLimits& limits = {},
                      const std::vector<std::string>& wrapper = {});

struct TerminalRun {
  std::string shown;   // what the output showed before the keys; empty if it did not wait
  int exitCode = -1;   // -1 when it did not end after the keys (it is then killed)
  std::string unread;  // what the terminal still holds for the next reader
  std::string output;  // with the output to a pipe: all that reached it
};

// Runs the program on a pseudo-terminal, raw or as a terminal starts (canonical, with CR
// turned into LF), and types keys once the prompt is shown: on the terminal, or with
// outputToPipe on the pipe that is then its standard output.
TerminalRun RunOnTerminal(bool raw, const std::string& keys, bool outputToPipe = false);

// The error numbers a refused read ends the program with here: standard input closed, and
// standard input that is a directory.
extern const int kClosedInputError;
extern const int kUnreadableInputError;

// The three messages of a normal run, exactly as they reach a file.
inline const std::string kExpectedOutput = VLAKNA_DIALOGUE;
