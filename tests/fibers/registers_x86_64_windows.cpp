// The registers a call preserves on 64-bit Windows (the x64 calling convention), in the slots of
// registers_x86_64_windows.S.
#include "registers.h"

namespace {

// Describes, one 64-bit slot per row, what a call must give back on Windows x64. Row i stands for
// slot i of the loaded and found arrays, so the rows must keep the order of the assembly routine,
// or a value gets another register's name and mask. Each 128-bit xmm register takes two rows, low
// half first, so a lost half is reported by itself. The mask picks the bits compared: 0xFFC0 drops
// the six low bits of MXCSR, status flags that arithmetic may set.
constexpr std::uint64_t kAll = ~std::uint64_t{0};

// Rounding toward zero and downward, all exceptions masked, as on x86-64 Linux.
constexpr Register kTable[] = {
    {"rbx", RegisterKind::kPreserved, kAll},
    {"rbp", RegisterKind::kPreserved, kAll},
    {"rdi", RegisterKind::kPreserved, kAll},
    {"rsi", RegisterKind::kPreserved, kAll},
    {"r12", RegisterKind::kPreserved, kAll},
    {"r13", RegisterKind::kPreserved, kAll},
    {"r14", RegisterKind::kPreserved, kAll},
    {"r15", RegisterKind::kPreserved, kAll},
    {"rsp", RegisterKind::kStackPointer, kAll},
    {"MXCSR (control bits)", RegisterKind::kMode, 0xFFC0, 0x7F80, 0x3F80},
    {"x87 control word", RegisterKind::kMode, 0xFFFF, 0x0F7F, 0x077F},
    {"xmm6 (low half)", RegisterKind::kPreserved, kAll},
    {"xmm6 (high half)", RegisterKind::kPreserved, kAll},
    {"xmm7 (low half)", RegisterKind::kPreserved, kAll},
    {"xmm7 (high half)", RegisterKind::kPreserved, kAll},
    {"xmm8 (low half)", RegisterKind::kPreserved, kAll},
    {"xmm8 (high half)", RegisterKind::kPreserved, kAll},
    {"xmm9 (low half)", RegisterKind::kPreserved, kAll},
    {"xmm9 (high half)", RegisterKind::kPreserved, kAll},
    {"xmm10 (low half)", RegisterKind::kPreserved, kAll},
    {"xmm10 (high half)", RegisterKind::kPreserved, kAll},
    {"xmm11 (low half)", RegisterKind::kPreserved, kAll},
    {"xmm11 (high half)", RegisterKind::kPreserved, kAll},
    {"xmm12 (low half)", RegisterKind::kPreserved, kAll},
    {"xmm12 (high half)", RegisterKind::kPreserved, kAll},
    {"xmm13 (low half)", RegisterKind::kPreserved, kAll},
    {"xmm13 (high half)", RegisterKind::kPreserved, kAll},
    {"xmm14 (low half)", RegisterKind::kPreserved, kAll},
    {"xmm14 (high half)", RegisterKind::kPreserved, kAll},
    {"xmm15 (low half)", RegisterKind::kPreserved, kAll},
    {"xmm15 (high half)", RegisterKind::kPreserved, kAll},
};

}  // namespace

// The span takes its length from the array, 31 rows here, which registers_test.cpp checks against
// kMaxRegisters before filling its slots.
const std::span<const Register> kRegisters = kTable;
