// The record lab's context on x86-64 (System V ABI): where a suspended fiber's registers are
// kept, in its fiber record, not on its stack. One layout for both sides: the offsets for the
// switch in assembly (RECORD_<FIELD>, bytes from the context's start), the struct for C++,
// and the static_asserts that keep the two the same.
//
//   +0  RECORD_SP      the stack pointer the fiber resumes with: where its call of fiber_switch
//                      left it once that call has returned
//   +8  RECORD_RESUME  the address it resumes at, where that call returns to
//   +16 RECORD_RBX  +24 RECORD_RBP  +32 RECORD_R12  +40 RECORD_R13  +48 RECORD_R14  +56 RECORD_R15
//   +64 RECORD_MXCSR   MXCSR, 4 bytes (its control bits are the fiber's)
//   +68 RECORD_X87CW   the x87 control word, in the low 2 bytes of 4
//   72  RECORD_SIZE
#pragma once

#define RECORD_SP 0
#define RECORD_RESUME 8
#define RECORD_RBX 16
#define RECORD_RBP 24
#define RECORD_R12 32
#define RECORD_R13 40
#define RECORD_R14 48
#define RECORD_R15 56
#define RECORD_MXCSR 64
#define RECORD_X87CW 68
#define RECORD_SIZE 72

#if !defined(__ASSEMBLER__)
#include <cstddef>
#include <cstdint>

struct FiberContext {
  void* stackPointer;
  void* resume;
  std::uint64_t rbx, rbp, r12, r13, r14, r15;
  std::uint32_t mxcsr;
  std::uint32_t x87cw;
};

static_assert(offsetof(FiberContext, stackPointer) == RECORD_SP);
static_assert(offsetof(FiberContext, resume) == RECORD_RESUME);
static_assert(offsetof(FiberContext, rbx) == RECORD_RBX);
static_assert(offsetof(FiberContext, rbp) == RECORD_RBP);
static_assert(offsetof(FiberContext, r12) == RECORD_R12);
static_assert(offsetof(FiberContext, r13) == RECORD_R13);
static_assert(offsetof(FiberContext, r14) == RECORD_R14);
static_assert(offsetof(FiberContext, r15) == RECORD_R15);
static_assert(offsetof(FiberContext, mxcsr) == RECORD_MXCSR);
static_assert(offsetof(FiberContext, x87cw) == RECORD_X87CW);
static_assert(sizeof(FiberContext) == RECORD_SIZE);

// The fields as the lab's probe (tests/labs/record_probe.cpp) names them, with the register of
// the register test's table (tests/fibers/registers_x86_64.cpp) each one keeps.
struct RecordField {
  const char* name;
  std::size_t offset;
  std::size_t bytes;
  const char* keeps;  // "" for none
};
inline constexpr RecordField kRecordFields[] = {
    {"sp", RECORD_SP, 8, "rsp"},
    {"resume", RECORD_RESUME, 8, ""},
    {"rbx", RECORD_RBX, 8, "rbx"},
    {"rbp", RECORD_RBP, 8, "rbp"},
    {"r12", RECORD_R12, 8, "r12"},
    {"r13", RECORD_R13, 8, "r13"},
    {"r14", RECORD_R14, 8, "r14"},
    {"r15", RECORD_R15, 8, "r15"},
    {"mxcsr", RECORD_MXCSR, 4, "MXCSR (control bits)"},
    {"x87cw", RECORD_X87CW, 4, "x87 control word"},
};
#endif
