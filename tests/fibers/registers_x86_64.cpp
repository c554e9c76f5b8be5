// The registers a call preserves on x86-64 (System V ABI), in the slots of registers_x86_64.S.
#include "registers.h"

namespace {

constexpr std::uint64_t kAll = ~std::uint64_t{0};

// Rounding toward zero and downward, all exceptions masked. The control bits of MXCSR are bits
// 6-15; the x87 control word is preserved whole. valgrind keeps only the rounding of either.
constexpr Register kTable[] = {
    {"rbx", RegisterKind::kPreserved, kAll},
    {"rbp", RegisterKind::kPreserved, kAll},
    {"r12", RegisterKind::kPreserved, kAll},
    {"r13", RegisterKind::kPreserved, kAll},
    {"r14", RegisterKind::kPreserved, kAll},
    {"r15", RegisterKind::kPreserved, kAll},
    {"rsp", RegisterKind::kStackPointer, kAll},
    {"MXCSR (control bits)", RegisterKind::kMode, 0xFFC0, 0x7F80, 0x3F80},
    {"x87 control word", RegisterKind::kMode, 0xFFFF, 0x0F7F, 0x077F},
};

}  // namespace

const std::span<const Register> kRegisters = kTable;
