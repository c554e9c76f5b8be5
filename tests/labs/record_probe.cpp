// Drives the record lab's switch under test (fiber_switch, fiber_prepare on the context of
// docs/labs/record/record_<processor>.h) with contexts the probe fills itself, and prints what it
// finds as lines of facts for tools/lab-check to explain (tools/labcheck/record.py):
//
//   record_probe resume   a context filled with a pattern in every register's field, and as
//                         its resume address a routine that stores every register, is resumed by
//                         one switch under test from a side loaded with other patterns: what the
//                         resumed side finds in its registers, and the context the switch saved
//                         for the side it left, with where that side's call left its stack
//                         pointer and where the call returns to
//   record_probe new      the first switch into a context that the fiber_prepare under test
//                         filled: where it went, the start routine's parameter, alignment and
//                         floating-point modes, and whether a start routine that returns reaches
//                         fiber_start_returned
//
// No switch of the project's is linked: the record lab's answer is nowhere in the tree. A fault
// prints the program counter, the stack pointer and the registers where it struck. Each scenario
// runs in a process of its own. With VLAKNA_PROBE_RESULTS set (by tools/lab-check), the lines go
// to the file of the scenario's name in that directory; without it, to standard output.
#include <sys/mman.h>
#include <unistd.h>

#include <cfenv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include VLAKNA_RECORD_CONTEXT
#include "probe_common.h"
#include "record_probe.h"
#include "registers.h"
#include "switch_probe.h"

extern "C" {
void fiber_switch(FiberContext* save, const FiberContext* resume);
void fiber_prepare(FiberContext* context, void* top, void (*start)(void*), void* parameter);
[[noreturn]] void fiber_start_returned();
void record_probe_landing();
[[noreturn]] void record_probe_resumed();
RegisterSlots record_probe_found;  // what record_probe_landing found in each register
}

namespace {

constexpr std::size_t kStackBytes = 256 * 1024;
constexpr std::uintptr_t kParameter = 0x7a5c0de5eed0000;
constexpr unsigned char kFiller = 0x5a;  // what a context holds where nothing wrote
// What the probe's stacks hold around the stack pointer a context is resumed with (or a new
// fiber's top): kStackWords + the word's offset from there, an address where nothing is mapped.
constexpr std::uintptr_t kStackWords = 0x57ac00000000;

using Field = RecordField;
constexpr const auto& kFields = kRecordFields;

void Dump(const char* what, const void* at, std::size_t bytes) {
  Say("%s 0x%lx ", what, reinterpret_cast<unsigned long>(at));
  for (std::size_t i = 0; i < bytes; ++i) Say("%02x", static_cast<const unsigned char*>(at)[i]);
  Say("\n");
}

// A stack of its own, with a page mapped above its top, and the words around where marks
// them (kStackWords): a switch that takes the address it resumes at from the stack goes there.
char* NewStack(std::size_t where) {
  void* mapped =
      mmap(nullptr, kStackBytes + 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    Say("probe-error no memory for a stack\n");
    std::_Exit(2);
  }
  char* at = static_cast<char*>(mapped) + kStackBytes - where;
  for (int word = -4; word < 4; ++word) {
    reinterpret_cast<std::uintptr_t*>(at)[word] =
        kStackWords + 8 * static_cast<std::uintptr_t>(word);
  }
  Say("stack-words 0x%lx\n", static_cast<unsigned long>(kStackWords));
  return at;
}

// The contexts a scenario hands the switch under test, dumped again at a fault.
const FiberContext* givenSave = nullptr;
const FiberContext* givenResume = nullptr;

void DumpGiven() {
  if (givenSave != nullptr) Dump("fault-save", givenSave, sizeof *givenSave);
  if (givenResume != nullptr) Dump("fault-resume", givenResume, sizeof *givenResume);
}

std::uint64_t Loaded(std::size_t index, int side) {
  const Register& reg = kRegisters[index];
  return reg.kind == RegisterKind::kMode ? (side == 0 ? reg.mainModes : reg.otherModes)
                                         : Pattern(index, side) & reg.kept;
}

std::size_t IndexOf(const char* name) {
  for (std::size_t i = 0; i < kRegisters.size(); ++i) {
    if (std::strcmp(kRegisters[i].name, name) == 0) return i;
  }
  return kRegisters.size();
}

void SayLayout() {
  Say("context-size %zu\n", sizeof(FiberContext));
  for (const Field& field : kFields) {
    Say("field %s %zu %zu %s\n", field.name, field.offset, field.bytes, field.keeps);
  }
}

// The resume scenario.
RegisterFile mainSide;
RegisterFile resumed;  // what the resumed side is to find: the patterns of its context
FiberContext saved;    // where the switch under test saves the side it leaves
FiberContext resume;

void Fill(FiberContext& context, std::uintptr_t stackPointer) {
  auto* bytes = reinterpret_cast<unsigned char*>(&context);
  for (const Field& field : kFields) {
    const std::size_t index = IndexOf(field.keeps);
    std::uint64_t value = 0;
    if (std::strcmp(field.name, "resume") == 0) {
      value = reinterpret_cast<std::uintptr_t>(&record_probe_landing);
    } else if (index < kRegisters.size() && kRegisters[index].kind == RegisterKind::kStackPointer) {
      value = stackPointer;
    } else if (index < kRegisters.size()) {
      value = Loaded(index, 1);
    }
    if (index < kRegisters.size()) resumed.loaded[index] = value;
    std::memcpy(bytes + field.offset, &value, field.bytes);  // little-endian: the low bytes
  }
}

int Resume() {
  SayLayout();
  std::memset(&saved, kFiller, sizeof saved);
  Fill(resume, reinterpret_cast<std::uintptr_t>(NewStack(1024)));
  givenSave = &saved;
  givenResume = &resume;
  Say("symbol fiber_switch 0x%lx\n", reinterpret_cast<unsigned long>(&fiber_switch));
  Say("symbol registers_switch 0x%lx\n", reinterpret_cast<unsigned long>(&registers_switch));
  Say("symbol landing 0x%lx\n", reinterpret_cast<unsigned long>(&record_probe_landing));
  Say("symbol save 0x%lx\n", reinterpret_cast<unsigned long>(&saved));
  Say("symbol resume 0x%lx\n", reinterpret_cast<unsigned long>(&resume));
  Say("filler 0x%x\n", kFiller);
  SayRegisters("resumed-loaded", resumed.loaded);
  Dump("resume-context", &resume, sizeof resume);
  for (std::size_t i = 0; i < kRegisters.size(); ++i) mainSide.loaded[i] = Loaded(i, 0);
  SayRegisters("saved-loaded", mainSide.loaded);
  registers_switch(mainSide.loaded, mainSide.found, reinterpret_cast<const void*>(&fiber_switch),
                   &saved, &resume);
  Say("probe-error the switch under test came back to the side it left\n");
  return 4;
}

}  // namespace

// Where the switch under test resumed the probe's context.
void record_probe_resumed() {
  SayRegisters("resumed-found", record_probe_found);
  // registers_switch stores its stack pointer at the call in the stack pointer's slot: where
  // the side left is to resume with it, once the call has returned.
  std::uintptr_t callSp = 0;
  for (std::size_t i = 0; i < kRegisters.size(); ++i) {
    if (kRegisters[i].kind == RegisterKind::kStackPointer) callSp = mainSide.loaded[i];
  }
  Say("call-sp 0x%lx\n", static_cast<unsigned long>(callSp));
  Say("return-address 0x%lx\n", static_cast<unsigned long>(ReturnAddress(callSp)));
  Dump("saved-context", &saved, sizeof saved);
  Say("done\n");
  std::_Exit(0);
}

namespace {

// The new fiber scenario.
FiberContext fresh;
FiberContext leftBy;

void Started(void* parameter) {
  // The frame address is where the frame pointer goes, which the ABI aligns to 16 bytes when
  // the function was entered with the alignment it gives a function's entry.
  const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  Say("started parameter 0x%lx aligned %d modes %d\n", reinterpret_cast<unsigned long>(parameter),
      frame % 16 == 0, std::fegetround() == FE_TOWARDZERO);
  // Returns: a start routine that returns must reach fiber_start_returned.
}

int New() {
  SayLayout();
  std::memset(&fresh, kFiller, sizeof fresh);
  std::memset(&leftBy, kFiller, sizeof leftBy);
  char* top = NewStack(0);
  givenSave = &leftBy;
  givenResume = &fresh;
  // The new fiber is to start with the modes its creator had at fiber_prepare, not later ones.
  std::fesetround(FE_TOWARDZERO);
  fiber_prepare(&fresh, top, Started, reinterpret_cast<void*>(kParameter));
  std::fesetround(FE_UPWARD);
  Say("symbol fiber_switch 0x%lx\n", reinterpret_cast<unsigned long>(&fiber_switch));
  Say("symbol fiber_prepare 0x%lx\n", reinterpret_cast<unsigned long>(&fiber_prepare));
  Say("symbol start 0x%lx\n", reinterpret_cast<unsigned long>(&Started));
  Say("symbol save 0x%lx\n", reinterpret_cast<unsigned long>(&leftBy));
  Say("symbol resume 0x%lx\n", reinterpret_cast<unsigned long>(&fresh));
  Say("filler 0x%x\n", kFiller);
  Say("top 0x%lx\n", reinterpret_cast<unsigned long>(top));
  Dump("prepared", &fresh, sizeof fresh);
  fiber_switch(&leftBy, &fresh);
  Say("probe-error the switch under test came back to the side it left\n");
  return 4;
}

}  // namespace

void fiber_start_returned() {
  Say("start-returned\n");
  Say("done\n");
  std::_Exit(0);
}

int main(int argc, char** argv) {
  if (!OpenResults(argc, argv)) return 2;
  CatchFaults(DumpGiven);
  if (argc == 2 && std::strcmp(argv[1], "resume") == 0) return Resume();
  if (argc == 2 && std::strcmp(argv[1], "new") == 0) return New();
  std::fprintf(stderr, "usage: record_probe resume|new\n");
  return 2;
}
