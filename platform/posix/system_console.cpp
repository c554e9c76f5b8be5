// The console's system side on POSIX systems: file descriptors 0 and 1.
#include "system_console.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>

#include "line_reader.h"

void PrepareConsole() {
  // A reader that has gone, or a file-size limit, must show up as a failed write, not as a
  // signal that kills the process before it can report.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

bool OutputIsCharacterDevice() {
  struct stat status;
  return fstat(STDOUT_FILENO, &status) == 0 && S_ISCHR(status.st_mode);
}

bool WriteOutput(const char* data, std::size_t size) {
  ssize_t written;
  do {
    written = write(STDOUT_FILENO, data, size);
  } while (written < 0 && errno == EINTR);
  return written >= 0 && static_cast<std::size_t>(written) == size;
}

int SkipInputLine() { return SkipLine(STDIN_FILENO); }

int CaptureCallers(void** frames, int capacity) { return backtrace(frames, capacity); }

const void* CodeAddress(const void* returnAddress) {
#if defined(__arm__)
  // A return into Thumb code carries the instruction set in the address's lowest bit, which the
  // unwinder clears in every frame it reports.
  return reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(returnAddress) &
                                       ~std::uintptr_t{1});
#else
  return returnAddress;
#endif
}

// The names are those of the dynamic symbol table: the program exports all of its functions.
void NameFunction(const void* address, char* out, std::size_t room) {
  out[0] = '\0';
  Dl_info symbol;
  if (dladdr(address, &symbol) != 0 && symbol.dli_sname != nullptr) {
    const auto offset = reinterpret_cast<std::uintptr_t>(address) -
                        reinterpret_cast<std::uintptr_t>(symbol.dli_saddr);
    std::snprintf(out, room, "  %s+0x%jx", symbol.dli_sname, static_cast<std::uintmax_t>(offset));
  }
}

void EndProcess(int code) { _exit(code); }
