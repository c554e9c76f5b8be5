// Drives a switch routine under test (fiber_switch, fiber_prepare) against the project's own,
// linked beside it as reference_fiber_switch and reference_fiber_prepare, and prints what it
// finds as lines of facts for tools/lab-check to explain:
//
//   switch_probe resume   a fiber that the reference switch has run and suspended, with every
//                         register a call preserves loaded with a pattern of its own, is resumed
//                         by one switch under test from a side loaded with other patterns: what
//                         the resumed fiber finds in its registers, and the frame the switch
//                         saved for the side it left
//   switch_probe new      the first switch into a new fiber laid by the reference fiber_prepare,
//                         and the frames both fiber_prepare routines lay
//
// A fault prints the program counter, the stack pointer and the registers where it struck. Each
// scenario runs in a process of its own: after a wrong switch nothing in it can be trusted.
//
// With VLAKNA_PROBE_RESULTS set (by tools/lab-check), the lines go to the file of the scenario's
// name in that directory, not to standard output: whatever the switch under test prints there
// cannot disturb them. Without it, as when a student reruns the probe by hand, to standard output.
#include "switch_probe.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "probe_common.h"
#include "registers.h"

extern "C" {
void fiber_switch(void** save, void* resume);
void* fiber_prepare(void* lowest, void* top, void (*start)(void*), void* parameter);
void reference_fiber_switch(void** save, void* resume);
void* reference_fiber_prepare(void* lowest, void* top, void (*start)(void*), void* parameter);
[[noreturn]] void fiber_start_returned();
}

namespace {

constexpr std::size_t kStackBytes = 256 * 1024;
constexpr std::size_t kAboveTop = 4096;  // mapped above a fiber's top, for the dumps
constexpr std::size_t kDumpBelow = 256;  // bytes dumped below and above a stack pointer
constexpr std::size_t kDumpAbove = 512;
constexpr std::uintptr_t kParameter = 0x7a5c0de5eed0000;

void Dump(const char* what, const void* at, std::size_t below, std::size_t above) {
  const auto* bytes = static_cast<const unsigned char*>(at) - below;
  Say("%s 0x%lx %zu ", what, reinterpret_cast<unsigned long>(at), below);
  for (std::size_t i = 0; i < below + above; ++i) Say("%02x", bytes[i]);
  Say("\n");
}

struct Stack {
  char* lowest;
  char* top;
};

Stack NewStack() {
  void* mapped = mmap(nullptr, kStackBytes + kAboveTop, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    Say("probe-error no memory for a stack\n");
    std::_Exit(2);
  }
  char* lowest = static_cast<char*>(mapped);
  return {lowest, lowest + kStackBytes};
}

void Load(RegisterFile& file, int side) {
  for (std::size_t i = 0; i < kRegisters.size(); ++i) {
    const Register& reg = kRegisters[i];
    file.loaded[i] = reg.kind == RegisterKind::kMode ? (side == 0 ? reg.mainModes : reg.otherModes)
                                                     : Pattern(i, side) & reg.kept;
  }
}

// The resume scenario.
RegisterFile mainSide;
RegisterFile otherSide;
void* mainSaved = nullptr;
void* otherSaved = nullptr;
bool otherSuspended = false;

void SuspendWithPatterns(void*) {
  if (!otherSuspended) {
    otherSuspended = true;
    registers_switch(otherSide.loaded, otherSide.found,
                     reinterpret_cast<const void*>(&reference_fiber_switch), &otherSaved,
                     mainSaved);
    // Resumed by the switch under test.
    SayRegisters("resumed-found", otherSide.found);
    Dump("saved", mainSaved, kDumpBelow, kDumpAbove);
    Say("done\n");
    std::_Exit(0);
  }
  std::_Exit(4);
}

// Grows the main stack's mapping well below where the scenarios run, for the dumps.
[[gnu::noinline]] void ReachDown() {
  volatile char room[64 * 1024];
  room[0] = 0;
  room[sizeof room - 1] = 0;
}

int Resume() {
  Stack other = NewStack();
  void* first = reference_fiber_prepare(other.lowest, other.top, SuspendWithPatterns, nullptr);
  Load(otherSide, 1);
  // Into the new fiber and back, both through the reference switch: the fiber is now one that a
  // working switch has suspended.
  static RegisterFile warmUp;
  Load(warmUp, 2);
  registers_switch(warmUp.loaded, warmUp.found,
                   reinterpret_cast<const void*>(&reference_fiber_switch), &mainSaved, first);
  Say("symbol fiber_switch 0x%lx\n", reinterpret_cast<unsigned long>(&fiber_switch));
  // The switch's first argument: where it must save the stack pointer of the side it leaves.
  Say("symbol save 0x%lx\n", reinterpret_cast<unsigned long>(&mainSaved));
  Say("symbol registers_switch 0x%lx\n", reinterpret_cast<unsigned long>(&registers_switch));
  SayRegisters("resumed-loaded", otherSide.loaded);
  Dump("suspended", otherSaved, kDumpBelow, kDumpAbove);
  Load(mainSide, 0);
  SayRegisters("saved-loaded", mainSide.loaded);
  registers_switch(mainSide.loaded, mainSide.found, reinterpret_cast<const void*>(&fiber_switch),
                   &mainSaved, otherSaved);
  Say("probe-error the switch under test came back to the side it left\n");
  return 4;
}

// The new fiber scenario.
void* newSaved = nullptr;

void Started(void* parameter) {
  alignas(16) volatile char aligned = 0;
  Say("started parameter 0x%lx aligned %d\n", reinterpret_cast<unsigned long>(parameter),
      reinterpret_cast<std::uintptr_t>(&aligned) % 16 == 0);
  Say("done\n");
  std::_Exit(0);
}

int New() {
  Stack reference = NewStack();
  Stack theirs = NewStack();
  void* laid = reference_fiber_prepare(reference.lowest, reference.top, Started,
                                       reinterpret_cast<void*>(kParameter));
  void* theirLaid =
      fiber_prepare(theirs.lowest, theirs.top, Started, reinterpret_cast<void*>(kParameter));
  Say("symbol fiber_switch 0x%lx\n", reinterpret_cast<unsigned long>(&fiber_switch));
  Say("symbol start 0x%lx\n", reinterpret_cast<unsigned long>(&Started));
  Say("symbol save 0x%lx\n", reinterpret_cast<unsigned long>(&newSaved));
  Say("top-offset reference %ld theirs %ld\n",
      static_cast<long>(reference.top - static_cast<char*>(laid)),
      static_cast<long>(theirs.top - static_cast<char*>(theirLaid)));
  Dump("prepared", laid, 0, static_cast<std::size_t>(reference.top - static_cast<char*>(laid)));
  Dump("their-prepared", theirLaid, 0,
       static_cast<std::size_t>(theirs.top - static_cast<char*>(theirLaid)));
  fiber_switch(&newSaved, laid);
  Say("probe-error the switch under test came back to the side it left\n");
  return 4;
}

}  // namespace

void fiber_start_returned() {
  Say("start-returned\n");
  std::_Exit(5);
}

int main(int argc, char** argv) {
  if (!OpenResults(argc, argv)) return 2;
  CatchFaults(nullptr);
  ReachDown();
  if (argc == 2 && std::strcmp(argv[1], "resume") == 0) return Resume();
  if (argc == 2 && std::strcmp(argv[1], "new") == 0) return New();
  std::fprintf(stderr, "usage: switch_probe resume|new\n");
  return 2;
}
