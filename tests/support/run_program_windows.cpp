// Starting the program on Windows: CreateProcess with the standard handles each test needs.
#include "win32.h"
// psapi.h needs <windows.h> before it.
#include <psapi.h>

#include <string>

#include "run_program.h"
#include "streams_windows.h"

const int kClosedInputError = ERROR_INVALID_HANDLE;
const int kUnreadableInputError = ERROR_INVALID_FUNCTION;

namespace {

SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};

std::string TemporaryName() {
  char directory[MAX_PATH], name[MAX_PATH];
  GetTempPathA(MAX_PATH, directory);
  GetTempFileNameA(directory, "vlk", 0, name);
  return name;
}

// A file that the program inherits and that is gone once the last handle to it is closed.
HANDLE TemporaryFile(DWORD access, const std::string& text = "", std::size_t repeat = 1) {
  const HANDLE file =
      CreateFileA(TemporaryName().c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                  CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  for (std::size_t i = 0; i < repeat; ++i) WriteAll(file, text);
  SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  return file;
}

// A pipe of which only the program's end is inherited: the test's end must not be, or the
// program would never see the pipe closed.
void Pipe(HANDLE& readEnd, HANDLE& writeEnd, HANDLE& programEnd) {
  CreatePipe(&readEnd, &writeEnd, nullptr, 0);
  SetHandleInformation(programEnd, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
}

struct Feed {
  HANDLE pipe;
  const ProgramInput* input;
};

DWORD WINAPI FeedInput(LPVOID parameter) {
  const Feed* feed = static_cast<const Feed*>(parameter);
  for (std::size_t i = 0; i < feed->input->repeat; ++i) WriteAll(feed->pipe, feed->input->text);
  CloseHandle(feed->pipe);
  return 0;
}

struct Drain {
  HANDLE pipe;
  std::string text;
};

DWORD WINAPI DrainOutput(LPVOID parameter) {
  Drain* drain = static_cast<Drain*>(parameter);
  drain->text = ReadAll(drain->pipe);
  return 0;
}

void Close(HANDLE& handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  handle = nullptr;
}

}  // namespace

ProgramRun RunProgram(const ProgramInput& input, ProgramOutput output, const ProgramLimits&,
                      const std::vector<std::string>&) {
  HANDLE in = nullptr, inFeed = nullptr;
  switch (input.kind) {
    case ProgramInput::Empty:
      in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                       OPEN_EXISTING, 0, nullptr);
      break;
    case ProgramInput::File:
      in = TemporaryFile(GENERIC_READ | GENERIC_WRITE, input.text, input.repeat);
      if (input.size > 0) {
        LARGE_INTEGER size;
        size.QuadPart = static_cast<LONGLONG>(input.size);
        SetFilePointerEx(in, size, nullptr, FILE_BEGIN);
        SetEndOfFile(in);
        SetFilePointer(in, 0, nullptr, FILE_BEGIN);
      }
      break;
    case ProgramInput::Directory: {
      char directory[MAX_PATH];
      GetTempPathA(MAX_PATH, directory);
      in = CreateFileA(directory, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      break;
    }
    case ProgramInput::Pipe:
    case ProgramInput::NonBlockingPipe:  // no such thing here: the tests skip it
    case ProgramInput::PacketPipe:       // nor this
    case ProgramInput::Socket:           // nor this
      Pipe(in, inFeed, in);
      break;
    case ProgramInput::Closed:
      break;
  }
  HANDLE out = nullptr, outDrain = nullptr;
  switch (output) {
    case ProgramOutput::File:
      out = TemporaryFile(GENERIC_READ | GENERIC_WRITE);
      break;
    case ProgramOutput::FullDevice:
      // Windows has no device that is always full; a handle open for reading only refuses
      // every write just the same.
      out = TemporaryFile(GENERIC_READ);
      break;
    case ProgramOutput::Pipe:
    case ProgramOutput::FullNonBlockingPipe:  // no such thing here: the tests skip it
    case ProgramOutput::BrokenPipe:
      Pipe(outDrain, out, out);
      if (output == ProgramOutput::BrokenPipe) {
        Close(outDrain);  // the reader is gone before the program writes anything
      }
      break;
    case ProgramOutput::Closed:
      break;
  }

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  std::string commandLine = std::string("\"") + VLAKNA_PROGRAM_COMMAND + "\"";
  PROCESS_INFORMATION process{};
  ProgramRun run;
  if (!CreateProcessA(VLAKNA_PROGRAM_COMMAND, commandLine.data(), nullptr, nullptr, TRUE, 0,
                      nullptr, nullptr, &startup, &process)) {
    run.exitCode = 127;
    return run;
  }
  CloseHandle(process.hThread);

  Feed feed{inFeed, &input};
  const HANDLE feeder =
      inFeed != nullptr ? CreateThread(nullptr, 0, FeedInput, &feed, 0, nullptr) : nullptr;
  Drain drain{outDrain, {}};
  HANDLE drainer = nullptr;
  if (outDrain != nullptr) {
    Close(out);  // the program holds the only write end now
    drainer = CreateThread(nullptr, 0, DrainOutput, &drain, 0, nullptr);
  }

  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  // An exception that nothing handled ends a process with its NTSTATUS code.
  if (status >= 0xC0000000u) {
    run.signal = static_cast<int>(status & 0xFFFF);
  } else {
    run.exitCode = static_cast<int>(status);
  }
  PROCESS_MEMORY_COUNTERS memory{};
  if (GetProcessMemoryInfo(process.hProcess, &memory, sizeof memory)) {
    run.peakResidentKiB = static_cast<long>(memory.PeakWorkingSetSize / 1024);
  }
  CloseHandle(process.hProcess);

  if (drainer != nullptr) {
    WaitForSingleObject(drainer, INFINITE);
    CloseHandle(drainer);
    run.output = drain.text;
  }
  if (input.kind == ProgramInput::File) {
    LARGE_INTEGER offset{}, none{};
    SetFilePointerEx(in, none, &offset, FILE_CURRENT);
    run.inputOffset = static_cast<std::uint64_t>(offset.QuadPart);
  }
  if (inFeed != nullptr || (input.kind == ProgramInput::File && input.size == 0)) {
    // The file pointer and the pipe are shared with the program. Reading the pipe before the
    // feeder is waited for also frees a feeder that is blocked on a program that stopped reading.
    run.unread = ReadAll(in);
  }
  if (feeder != nullptr) {
    WaitForSingleObject(feeder, INFINITE);
    CloseHandle(feeder);
  }
  if (output == ProgramOutput::File) {
    SetFilePointer(out, 0, nullptr, FILE_BEGIN);
    run.output = ReadAll(out);
  }
  Close(in);
  Close(out);
  Close(outDrain);
  return run;
}

TerminalRun RunOnTerminal(bool, const std::string&, bool) {
  return {};  // no pseudo-terminal to run it on: the tests skip before they get here
}
