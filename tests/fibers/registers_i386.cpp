// The registers a call preserves on 32-bit x86 (System V i386 ABI, and 32-bit Windows), in the
// slots of registers_i386.S.
#include "registers.h"

namespace {

constexpr std::uint64_t kLow32 = 0xFFFFFFFF;

// glibc's swapcontext for i386 (2.36) saves and loads the x87 environment, not MXCSR, so on the
// ucontext switch a fiber takes over the MXCSR of the one that switched to it.
constexpr const char* kMxcsrNotSaved = "swapcontext keeps the x87 environment but not MXCSR";

// Rounding toward zero and downward, all exceptions masked. The control bits of MXCSR are bits
// 6-15; the x87 control word is preserved whole. valgrind keeps only the rounding of either.
constexpr Register kTable[] = {
    {"ebx", RegisterKind::kPreserved, kLow32},
    {"esi", RegisterKind::kPreserved, kLow32},
    {"edi", RegisterKind::kPreserved, kLow32},
    {"ebp", RegisterKind::kPreserved, kLow32},
    {"esp", RegisterKind::kStackPointer, kLow32},
    {"MXCSR (control bits)", RegisterKind::kMode, 0xFFC0, 0x7F80, 0x3F80, kMxcsrNotSaved},
    {"x87 control word", RegisterKind::kMode, 0xFFFF, 0x0F7F, 0x077F},
};

}  // namespace

const std::span<const Register> kRegisters = kTable;
