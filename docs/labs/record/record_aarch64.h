// The record lab's context on AArch64 (AAPCS64): where a suspended fiber's registers are kept,
// in its fiber record, not on its stack. One layout for both sides: the offsets for the switch
// in assembly (RECORD_<FIELD>, bytes from the context's start), the struct for C++, and the
// static_asserts that keep the two the same.
//
//   +0   RECORD_SP      the stack pointer the fiber resumes with: where its call of
//                       fiber_switch left it
//   +8   RECORD_RESUME  the address it resumes at, where that call returns to
//   +16  RECORD_X19 ... +88 RECORD_X28 (8 bytes each, x19 to x28 in order)
//   +96  RECORD_X29     the frame pointer
//   +104 RECORD_D8 ... +160 RECORD_D15 (the low 64 bits of v8 to v15, in order)
//   +168 RECORD_FPCR    FPCR (its modes are the fiber's)
//   176  RECORD_SIZE
// Every pair of neighbours (x19 and x20, ..., d14 and d15) lies 8 bytes apart.
#pragma once

#define RECORD_SP 0
#define RECORD_RESUME 8
#define RECORD_X19 16
#define RECORD_X20 24
#define RECORD_X21 32
#define RECORD_X22 40
#define RECORD_X23 48
#define RECORD_X24 56
#define RECORD_X25 64
#define RECORD_X26 72
#define RECORD_X27 80
#define RECORD_X28 88
#define RECORD_X29 96
#define RECORD_D8 104
#define RECORD_D9 112
#define RECORD_D10 120
#define RECORD_D11 128
#define RECORD_D12 136
#define RECORD_D13 144
#define RECORD_D14 152
#define RECORD_D15 160
#define RECORD_FPCR 168
#define RECORD_SIZE 176

#if !defined(__ASSEMBLER__)
#include <cstddef>
#include <cstdint>

struct FiberContext {
  void* stackPointer;
  void* resume;
  std::uint64_t x19, x20, x21, x22, x23, x24, x25, x26, x27, x28;
  std::uint64_t x29;
  std::uint64_t d8, d9, d10, d11, d12, d13, d14, d15;
  std::uint64_t fpcr;
};

static_assert(offsetof(FiberContext, stackPointer) == RECORD_SP);
static_assert(offsetof(FiberContext, resume) == RECORD_RESUME);
static_assert(offsetof(FiberContext, x19) == RECORD_X19);
static_assert(offsetof(FiberContext, x20) == RECORD_X20);
static_assert(offsetof(FiberContext, x21) == RECORD_X21);
static_assert(offsetof(FiberContext, x22) == RECORD_X22);
static_assert(offsetof(FiberContext, x23) == RECORD_X23);
static_assert(offsetof(FiberContext, x24) == RECORD_X24);
static_assert(offsetof(FiberContext, x25) == RECORD_X25);
static_assert(offsetof(FiberContext, x26) == RECORD_X26);
static_assert(offsetof(FiberContext, x27) == RECORD_X27);
static_assert(offsetof(FiberContext, x28) == RECORD_X28);
static_assert(offsetof(FiberContext, x29) == RECORD_X29);
static_assert(offsetof(FiberContext, d8) == RECORD_D8);
static_assert(offsetof(FiberContext, d9) == RECORD_D9);
static_assert(offsetof(FiberContext, d10) == RECORD_D10);
static_assert(offsetof(FiberContext, d11) == RECORD_D11);
static_assert(offsetof(FiberContext, d12) == RECORD_D12);
static_assert(offsetof(FiberContext, d13) == RECORD_D13);
static_assert(offsetof(FiberContext, d14) == RECORD_D14);
static_assert(offsetof(FiberContext, d15) == RECORD_D15);
static_assert(offsetof(FiberContext, fpcr) == RECORD_FPCR);
static_assert(sizeof(FiberContext) == RECORD_SIZE);

// The fields as the lab's probe (tests/labs/record_probe.cpp) names them, with the register of
// the register test's table (tests/fibers/registers_aarch64.cpp) each one keeps.
struct RecordField {
  const char* name;
  std::size_t offset;
  std::size_t bytes;
  const char* keeps;  // "" for none
};
inline constexpr RecordField kRecordFields[] = {
    {"sp", RECORD_SP, 8, "sp"},
    {"resume", RECORD_RESUME, 8, ""},
    {"x19", RECORD_X19, 8, "x19"},
    {"x20", RECORD_X20, 8, "x20"},
    {"x21", RECORD_X21, 8, "x21"},
    {"x22", RECORD_X22, 8, "x22"},
    {"x23", RECORD_X23, 8, "x23"},
    {"x24", RECORD_X24, 8, "x24"},
    {"x25", RECORD_X25, 8, "x25"},
    {"x26", RECORD_X26, 8, "x26"},
    {"x27", RECORD_X27, 8, "x27"},
    {"x28", RECORD_X28, 8, "x28"},
    {"x29", RECORD_X29, 8, "x29 (frame pointer)"},
    {"d8", RECORD_D8, 8, "d8"},
    {"d9", RECORD_D9, 8, "d9"},
    {"d10", RECORD_D10, 8, "d10"},
    {"d11", RECORD_D11, 8, "d11"},
    {"d12", RECORD_D12, 8, "d12"},
    {"d13", RECORD_D13, 8, "d13"},
    {"d14", RECORD_D14, 8, "d14"},
    {"d15", RECORD_D15, 8, "d15"},
    {"fpcr", RECORD_FPCR, 8, "FPCR"},
};
#endif
