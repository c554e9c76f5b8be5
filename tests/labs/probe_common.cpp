#include "probe_common.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "switch_probe.h"

namespace {

int results = STDOUT_FILENO;  // where Say writes; set once, before any scenario runs
void (*moreAtFault)() = nullptr;

void OnFault(int signal, siginfo_t* info, void* context) {
  const MachineState state = StateAtSignal(*static_cast<const ucontext_t*>(context));
  Say("fault %s pc 0x%lx sp 0x%lx address 0x%lx\n", sigabbrev_np(signal),
      static_cast<unsigned long>(state.programCounter),
      static_cast<unsigned long>(state.stackPointer),
      reinterpret_cast<unsigned long>(info->si_addr));
  for (std::size_t i = 0; i < state.count; ++i) {
    Say("fault-register %s 0x%lx\n", state.names[i], static_cast<unsigned long>(state.values[i]));
  }
  if (moreAtFault != nullptr) moreAtFault();
  std::_Exit(3);
}

}  // namespace

bool OpenResults(int argc, char** argv) {
  const char* folder = std::getenv("VLAKNA_PROBE_RESULTS");
  if (folder == nullptr || argc != 2) return true;
  const std::string path = std::string(folder) + "/" + argv[1];
  results = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (results < 0) {
    std::perror(path.c_str());
    return false;
  }
  return true;
}

void Say(const char* format, ...) {
  char line[4096];
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  if (length > 0) {
    [[maybe_unused]] ssize_t written =
        write(results, line,
              static_cast<std::size_t>(length) < sizeof line ? static_cast<std::size_t>(length)
                                                             : sizeof line - 1);
  }
}

void CatchFaults(void (*more)()) {
  moreAtFault = more;
  static char alternate[64 * 1024];
  stack_t stack{};
  stack.ss_sp = alternate;
  stack.ss_size = sizeof alternate;
  sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_sigaction = OnFault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGTRAP, SIGFPE, SIGABRT}) {
    sigaction(signal, &action, nullptr);
  }
}

std::uint64_t Pattern(std::size_t index, int side) {
  return 0x9E3779B97F4A7C15u * (2 * index + static_cast<std::size_t>(side) + 1);
}

void SayRegisters(const char* what, const RegisterSlots slots) {
  for (std::size_t i = 0; i < kRegisters.size(); ++i) {
    Say("%s %s|0x%lx|0x%lx\n", what, kRegisters[i].name,
        static_cast<unsigned long>(kRegisters[i].kept), static_cast<unsigned long>(slots[i]));
  }
}
