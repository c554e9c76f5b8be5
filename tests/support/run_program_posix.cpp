// Starting the program on POSIX systems: fork and exec, with the standard streams, limits and
// pseudo-terminal that each test needs.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/personality.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "run_program.h"
#include "streams_posix.h"

const int kClosedInputError = EBADF;
const int kUnreadableInputError = EISDIR;

namespace {

void WriteRepeated(int fd, const std::string& text, std::size_t repeat) {
  for (std::size_t i = 0; i < repeat; ++i) WriteAll(fd, text);
}

int TemporaryFile(const std::string& text, std::size_t repeat = 1) {
  char name[] = "/tmp/vlakna-test-XXXXXX";
  const int fd = mkstemp(name);
  unlink(name);
  WriteRepeated(fd, text, repeat);
  lseek(fd, 0, SEEK_SET);
  return fd;
}

void Limit(int resource, std::size_t bytes) {
  if (bytes == 0) return;
  const rlimit limit{bytes, bytes};
  setrlimit(resource, &limit);
}

void SetNonBlocking(int fd, bool on) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

// Long enough for the program to be waiting on its standard streams by then, on any target.
void AWhile() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

[[noreturn]] void Exec(const std::vector<std::string>& wrapper = {}) {
  // SIGPIPE ignored by the test runner must not be handed on to the program.
  signal(SIGPIPE, SIG_DFL);
  signal(SIGXFSZ, SIG_DFL);
  // The program, behind the emulator that runs it where the build needs one.
  std::vector<const char*> command;
  for (const std::string& word : wrapper) command.push_back(word.c_str());
  for (const char* word : {VLAKNA_PROGRAM_COMMAND}) command.push_back(word);
  command.push_back(nullptr);
  execvp(command[0], const_cast<char* const*>(command.data()));
  _exit(127);
}

void Finish(pid_t child, ProgramRun& run) {
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  run.peakResidentKiB = usage.ru_maxrss;
}

}  // namespace

ProgramRun RunProgram(const ProgramInput& input, ProgramOutput output, const ProgramLimits& limits,
                      const std::vector<std::string>& wrapper) {
  int in = -1, inFeed = -1;
  switch (input.kind) {
    case ProgramInput::Empty:
      in = open("/dev/null", O_RDONLY | O_CLOEXEC);
      break;
    case ProgramInput::File:
      in = TemporaryFile(input.text, input.repeat);
      if (input.size > 0) ftruncate(in, static_cast<off_t>(input.size));
      break;
    case ProgramInput::Directory:
      in = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      break;
    case ProgramInput::Pipe:
    case ProgramInput::NonBlockingPipe:
    case ProgramInput::PacketPipe: {
      int ends[2];
      pipe2(ends, O_CLOEXEC | (input.kind == ProgramInput::PacketPipe ? O_DIRECT : 0));
      in = ends[0];
      inFeed = ends[1];
      if (input.kind == ProgramInput::NonBlockingPipe) SetNonBlocking(in, true);
      break;
    }
    case ProgramInput::Socket: {
      int ends[2];
      socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends);
      in = ends[0];
      inFeed = ends[1];
      break;
    }
    case ProgramInput::Closed:
      break;
  }
  int out = -1, outDrain = -1;
  std::size_t filled = 0;  // what a full pipe held before the program wrote to it
  switch (output) {
    case ProgramOutput::File:
      out = TemporaryFile("");
      break;
    case ProgramOutput::FullDevice:
      out = open("/dev/full", O_WRONLY | O_CLOEXEC);
      break;
    case ProgramOutput::Pipe:
    case ProgramOutput::BrokenPipe: {
      int ends[2];
      pipe2(ends, O_CLOEXEC);
      out = ends[1];
      outDrain = ends[0];
      if (output == ProgramOutput::BrokenPipe) {
        close(outDrain);  // the reader is gone before the program writes anything
        outDrain = -1;
      }
      break;
    }
    case ProgramOutput::FullNonBlockingPipe: {
      int ends[2];
      pipe2(ends, O_CLOEXEC);
      out = ends[1];
      outDrain = ends[0];
      SetNonBlocking(out, true);
      const std::string filler(4096, 'f');
      for (ssize_t n; (n = write(out, filler.data(), filler.size())) > 0;) {
        filled += static_cast<std::size_t>(n);
      }
      break;
    }
    case ProgramOutput::Closed:
      break;
  }

  const pid_t child = fork();
  if (child == 0) {
    if (in >= 0)
      dup2(in, STDIN_FILENO);
    else
      close(STDIN_FILENO);
    if (out >= 0)
      dup2(out, STDOUT_FILENO);
    else
      close(STDOUT_FILENO);
    Limit(RLIMIT_FSIZE, limits.fileSize);
    Limit(RLIMIT_AS, limits.addressSpace);
    Limit(RLIMIT_STACK, limits.stack);
    if (limits.stack != 0) {
      // The kernel starts the stack at a random offset, which moves the limit a run needs by up
      // to a few KiB: runs under stack limits are only comparable with it fixed.
      personality(ADDR_NO_RANDOMIZE);
    }
    Exec(wrapper);
  }

  ProgramRun run;
  std::thread feeder;
  if (inFeed >= 0) {
    feeder = std::thread([&] {
      if (input.kind == ProgramInput::NonBlockingPipe) AWhile();
      WriteRepeated(inFeed, input.text, input.repeat);
      close(inFeed);
    });
  }
  std::thread drainer;
  if (outDrain >= 0) {
    close(out);
    out = -1;
    drainer = std::thread([&] {
      if (filled > 0) AWhile();
      run.output = ReadAll(outDrain).substr(filled);
    });
  }
  Finish(child, run);
  if (drainer.joinable()) drainer.join();
  if (input.kind == ProgramInput::File) {
    run.inputOffset = static_cast<std::uint64_t>(lseek(in, 0, SEEK_CUR));
  }
  if (inFeed >= 0 || (input.kind == ProgramInput::File && input.size == 0)) {
    // The file offset and the pipe are shared with the program. Reading the pipe before the
    // feeder is joined also frees a feeder that is blocked on a program that stopped reading.
    SetNonBlocking(in, false);
    run.unread = ReadAll(in);
  }
  if (feeder.joinable()) feeder.join();
  if (output == ProgramOutput::File) {
    lseek(out, 0, SEEK_SET);
    run.output = ReadAll(out);
  }
  for (int fd : {in, out, outDrain}) {
    if (fd >= 0) close(fd);
  }
  return run;
}

TerminalRun RunOnTerminal(bool raw, const std::string& keys, bool outputToPipe) {
  TerminalRun run;
  int terminal = -1, program = -1;
  termios mode{};
  openpty(&terminal, &program, nullptr, nullptr, nullptr);
  tcgetattr(program, &mode);
  if (raw) cfmakeraw(&mode);
  tcsetattr(program, TCSANOW, &mode);
  int output[2] = {-1, -1};
  if (outputToPipe) pipe2(output, O_CLOEXEC);
  const pid_t child = fork();
  if (child == 0) {
    // The terminal's own end stays open here too, so that what the program left in it can be
    // read once it has ended.
    setsid();
    dup2(program, STDIN_FILENO);
    dup2(outputToPipe ? output[1] : program, STDOUT_FILENO);
    close(terminal);
    close(program);
    Exec();
  }
  const int shows = outputToPipe ? output[0] : terminal;
  if (outputToPipe) close(output[1]);
  // Read what the output shows until the prompt is there; the program must still be waiting.
  while (run.shown.find(VLAKNA_PROMPT) == std::string::npos) {
    pollfd ready{shows, POLLIN, 0};
    if (poll(&ready, 1, 30000) <= 0) break;  // guards against a hang, not a measure of speed
    char buffer[256];
    const ssize_t got = read(shows, buffer, sizeof buffer);
    if (got <= 0) break;
    run.shown.append(buffer, static_cast<std::size_t>(got));
  }
  int status = 0;
  if (waitpid(child, &status, WNOHANG) != 0) {
    run.shown.clear();  // it ended without waiting for Enter
  }
  WriteAll(terminal, keys);
  // A program that keeps waiting after the keys is ended after a while (a guard against a hang,
  // not a measure of speed).
  pid_t ended = 0;
  for (int i = 0; i < 1000 && (ended = waitpid(child, &status, WNOHANG)) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (ended == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  } else if (WIFEXITED(status)) {
    run.exitCode = WEXITSTATUS(status);
  }
  if (outputToPipe) {
    run.output = run.shown + ReadAll(output[0]);
    close(output[0]);
  }
  SetNonBlocking(program, true);
  char buffer[256];
  for (ssize_t got; (got = read(program, buffer, sizeof buffer)) > 0;) {
    run.unread.append(buffer, static_cast<std::size_t>(got));
  }
  close(terminal);
  close(program);
  return run;
}
