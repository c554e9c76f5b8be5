#include "trace.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fiber.h"  // <windows.h>, as the platform layer includes it

std::size_t FormatAddress(const void* address, char* out) {
  constexpr int kDigits = 2 * sizeof(void*);
  const auto value = reinterpret_cast<std::uintptr_t>(address);
  out[0] = '$';
  for (int i = 0; i < kDigits; ++i) {
    out[kDigits - i] = "0123456789ABCDEF"[(value >> (4 * i)) & 0xF];
  }
  return kDigits + 1;
}

namespace {

// The name of the function around address, with the offset into it; empty when none is known.
// The names are those the module exports (the program exports all its functions): the nearest
// export at or below the address is taken to be the function it lies in. This needs no debug
// information, which Windows' own symbol handler could not read from a MinGW executable.
void NameOf(const void* address, char* out, std::size_t room) {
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

}  // namespace

std::size_t FormatTrace(const void* place, char* out, std::size_t room) {
  void* frames[62];  // the most that CaptureStackBackTrace takes on older systems
  const USHORT count = CaptureStackBackTrace(0, 62, frames, nullptr);
  // Frames up to place belong to the error report itself, not to the failure.
  USHORT first = 0;
  for (USHORT i = 0; i < count; ++i) {
    if (frames[i] == place) {
      first = i;
      break;
    }
  }
  std::size_t used = 0;
  // The walk of the frame-pointer chain can end on a null frame: it is no place in the program.
  for (USHORT i = first; i < count && frames[i] != nullptr; ++i) {
    char line[512];
    std::size_t length = 2;
    line[0] = line[1] = ' ';
    length += FormatAddress(frames[i], line + length);
    // Leaves room for the line end; a name too long for the line is cut short.
    NameOf(frames[i], line + length, sizeof line - length - 2);
    length += std::strlen(line + length);
    line[length++] = '\r';
    line[length++] = '\n';
    if (length > room - used) {
      break;
    }
    std::copy(line, line + length, out + used);
    used += length;
  }
  return used;
}
