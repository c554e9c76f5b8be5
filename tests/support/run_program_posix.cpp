#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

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

[[noreturn]] void Exec() {
  // SIGPIPE ignored by the test runner must not be handed on to the program.
  signal(SIGPIPE, SIG_DFL);
  signal(SIGXFSZ, SIG_DFL);
  // The program, behind the emulator that runs it where the build needs one.
  const char* command[] = {VLAKNA_PROGRAM_COMMAND, nullptr};
  execvp(command[0], const_cast<char* const*>(command));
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

ProgramRun RunProgram(const ProgramInput& input, ProgramOutput output,
                      const ProgramLimits& limits) {
  int in = -1, inFeed = -1;
  switch (input.kind) {
    case ProgramInput::Empty:
      in = open("/dev/null", O_RDONLY | O_CLOEXEC);
      break;
    case ProgramInput::File:
      in = TemporaryFile(input.text, input.repeat);
      break;
    case ProgramInput::Directory:
      in = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      break;
    case ProgramInput::Pipe: {
      int ends[2];
      pipe2(ends, O_CLOEXEC);
      in = ends[0];
      inFeed = ends[1];
      break;
    }
    case ProgramInput::Closed:
      break;
  }
  int out = -1, outDrain = -1;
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
    Exec();
  }

  ProgramRun run;
  std::thread feeder;
  if (inFeed >= 0) {
    feeder = std::thread([&] {
      WriteRepeated(inFeed, input.text, input.repeat);
      close(inFeed);
    });
  }
  std::thread drainer;
  if (outDrain >= 0) {
    close(out);
    out = -1;
    drainer = std::thread([&] { run.output = ReadAll(outDrain); });
  }
  Finish(child, run);
  if (drainer.joinable()) drainer.join();
  if (input.kind == ProgramInput::File || input.kind == ProgramInput::Pipe) {
    // The file offset and the pipe are shared with the program. Reading the pipe before the
    // feeder is joined also frees a feeder that is blocked on a program that stopped reading.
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

std::string RunOnTerminal(int& exitCode) {
  int terminal = -1;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child == 0) {
    Exec();
  }
  // Read what the terminal shows until the prompt is there; the program must still be waiting.
  std::string shown;
  const std::string prompt = "Stiskni ENTER pro ukonceni ...";
  while (shown.find(prompt) == std::string::npos) {
    pollfd ready{terminal, POLLIN, 0};
    if (poll(&ready, 1, 30000) <= 0) break;  // guards against a hang, not a measure of speed
    char buffer[256];
    const ssize_t got = read(terminal, buffer, sizeof buffer);
    if (got <= 0) break;
    shown.append(buffer, static_cast<std::size_t>(got));
  }
  int status = 0;
  if (waitpid(child, &status, WNOHANG) != 0) {
    shown.clear();  // it ended without waiting for Enter
  }
  write(terminal, "\r", 1);
  if (waitpid(child, &status, 0) == child) {
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  close(terminal);
  return shown;
}
