// The console's system side on Windows: the standard handles, through the Win32 API.
#include "system_console.h"

#include "line_reader.h"
#include "win32.h"

namespace {

void (*writeOutCollected)() = nullptr;

// Ctrl-C or Ctrl-Break, or SIGINT under wine: the collected output goes out, and the process ends
// with the status of a console program ended by Ctrl-C, which no run that succeeded has. The
// handler runs on a thread of its own while the program waits for its line.
BOOL WINAPI OnInterrupt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
    return FALSE;
  }
  writeOutCollected();
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace

void PrepareConsole(void (*writeOut)()) {
  writeOutCollected = writeOut;
  SetConsoleCtrlHandler(OnInterrupt, TRUE);
}

// A console is a character device (so is NUL, where writing each statement out costs nothing).
bool OutputIsCharacterDevice() {
  return GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR;
}

// A console's input has a console mode; NUL and other character devices have none.
bool InputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

// A handle that was never given (closed standard output) makes WriteFile refuse as well. A write
// that transfers part of the data is followed by one for the rest, which reports why.
std::size_t WriteOutput(const char* data, std::size_t size) {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  std::size_t done = 0;
  while (done < size) {
    DWORD written = 0;
    if (!WriteFile(output, data + done, static_cast<DWORD>(size - done), &written, nullptr) ||
        written == 0) {
      break;
    }
    done += written;
  }
  return done;
}

int SkipInputLine() { return static_cast<int>(SkipLine(GetStdHandle(STD_INPUT_HANDLE))); }

int CaptureCallers(void** frames, int capacity) {
  return CaptureStackBackTrace(0, static_cast<DWORD>(capacity), frames, nullptr);
}

const void* CodeAddress(const void* returnAddress) { return returnAddress; }

// The names are those the module exports (the program exports all its functions): the nearest
// export at or below the address is taken to be the function it lies in. This needs no debug
// information, which Windows' own symbol handler could not read from a MinGW executable.
bool NameFunction(const void* address, const char*& name, std::uintptr_t& offset) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCSTR>(address), &module)) {
    return false;
  }
  const auto* base = reinterpret_cast<const unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (directory.VirtualAddress == 0) {
    return false;
  }
  const auto* exports =
      reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
  const auto* functions = reinterpret_cast<const DWORD*>(base + exports->AddressOfFunctions);
  const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  const auto* ordinals = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
  const auto rva = static_cast<DWORD>(reinterpret_cast<const unsigned char*>(address) - base);
  const char* best = nullptr;
  DWORD bestStart = 0;
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
    const DWORD start = functions[ordinals[i]];
    // An export that points into the export table itself forwards to another module.
    const bool forwarded =
        start >= directory.VirtualAddress && start < directory.VirtualAddress + directory.Size;
    if (!forwarded && start <= rva && (best == nullptr || start > bestStart)) {
      best = reinterpret_cast<const char*>(base + names[i]);
      bestStart = start;
    }
  }
  if (best == nullptr) {
    return false;
  }
  name = best;
  offset = rva - bestStart;
  return true;
}

void EndProcess(int code) { ExitProcess(static_cast<UINT>(code)); }
