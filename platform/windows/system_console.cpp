// The console's system side on Windows: the standard handles, through the Win32 API.
#include "system_console.h"

#include <cstdio>

#include "line_reader.h"
#include "win32.h"

void PrepareConsole() {}

// A console is a character device (so is NUL, where writing each statement out costs nothing).
bool OutputIsCharacterDevice() {
  return GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR;
}

// A handle that was never given (closed standard output) makes WriteFile refuse as well.
bool WriteOutput(const char* data, std::size_t size) {
  DWORD written = 0;
  const BOOL done =
      WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), data, static_cast<DWORD>(size), &written, nullptr);
  return done && written == size;
}

int SkipInputLine() { return static_cast<int>(SkipLine(GetStdHandle(STD_INPUT_HANDLE))); }

int CaptureCallers(void** frames, int capacity) {
  // 62 is the most that CaptureStackBackTrace takes on older systems.
  return CaptureStackBackTrace(0, static_cast<DWORD>(capacity < 62 ? capacity : 62), frames,
                               nullptr);
}

const void* CodeAddress(const void* returnAddress) { return returnAddress; }

// The names are those the module exports (the program exports all its functions): the nearest
// export at or below the address is taken to be the function it lies in. This needs no debug
// information, which Windows' own symbol handler could not read from a MinGW executable.
void NameFunction(const void* address, char* out, std::size_t room) {
  out[0] = '\0';
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCSTR>(address), &module)) {
    return;
  }
  const auto* base = reinterpret_cast<const unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (directory.VirtualAddress == 0) {
    return;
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
  if (best != nullptr) {
    std::snprintf(out, room, "  %s+0x%lx", best, static_cast<unsigned long>(rva - bestStart));
  }
}

void EndProcess(int code) { ExitProcess(static_cast<UINT>(code)); }
