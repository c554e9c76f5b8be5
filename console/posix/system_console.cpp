// The console's system side on POSIX systems: file descriptors 0 and 1.
#include "system_console.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unwind.h>

#include <csignal>

#include "descriptor.h"
#include "line_reader.h"

// A signal that interrupts the program (SIGINT) ends it as the system's signal does: the status
// says so, and it is the parent's to see.
void PrepareConsole(void (*)()) {
  // A reader that has gone, or a file-size limit, must show up as a failed write, not as a
  // signal that kills the process before it can report.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

bool OutputIsCharacterDevice() {
  struct stat status;
  return StatusOf(STDOUT_FILENO, status) == 0 && S_ISCHR(status.st_mode);
}

bool InputIsTerminal() { return isatty(STDIN_FILENO) == 1; }

// A write that transfers part of the data is followed by one for the rest: a non-blocking pipe
// takes what it has room for. The write after a short one reports why it was short.
std::size_t WriteOutput(const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t written = Retry(STDOUT_FILENO, POLLOUT,
                                  [&] { return write(STDOUT_FILENO, data + done, size - done); });
    if (written <= 0) {
      break;
    }
    done += static_cast<std::size_t>(written);
  }
  return done;
}

int SkipInputLine() { return SkipLine(STDIN_FILENO); }

namespace {

struct Walk {
  void** frames;
  int capacity;
  int count;
};

_Unwind_Reason_Code TakeFrame(_Unwind_Context* context, void* data) {
  Walk& walk = *static_cast<Walk*>(data);
  if (walk.count == walk.capacity) {
    return _URC_END_OF_STACK;
  }
  walk.frames[walk.count++] = reinterpret_cast<void*>(_Unwind_GetIP(context));
  return _URC_NO_REASON;
}

}  // namespace

// The unwinder is linked into the program (-static-libgcc), so that walking the stack loads no
// library: it needs no memory that may not be there, and little stack.
int CaptureCallers(void** frames, int capacity) {
  Walk walk{frames, capacity, 0};
  _Unwind_Backtrace(TakeFrame, &walk);
  return walk.count;
}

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
bool NameFunction(const void* address, const char*& name, std::uintptr_t& offset) {
  Dl_info symbol;
  if (dladdr(address, &symbol) == 0 || symbol.dli_sname == nullptr) {
    return false;
  }
  name = symbol.dli_sname;
  offset = reinterpret_cast<std::uintptr_t>(address) -
           reinterpret_cast<std::uintptr_t>(symbol.dli_saddr);
  return true;
}

void EndProcess(int code) { _exit(code); }
