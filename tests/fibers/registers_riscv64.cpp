// The registers a call preserves on 64-bit RISC-V (psABI, LP64D), in the slots of
// registers_riscv64.S.
#include "registers.h"

namespace {

constexpr std::uint64_t kAll = ~std::uint64_t{0};

// frm, the rounding mode: the main fiber rounds up (3), the other down (2).
constexpr Register kTable[] = {
    {"s0 (frame pointer)", RegisterKind::kPreserved, kAll},
    {"s1", RegisterKind::kPreserved, kAll},
    {"s2", RegisterKind::kPreserved, kAll},
    {"s3", RegisterKind::kPreserved, kAll},
    {"s4", RegisterKind::kPreserved, kAll},
    {"s5", RegisterKind::kPreserved, kAll},
    {"s6", RegisterKind::kPreserved, kAll},
    {"s7", RegisterKind::kPreserved, kAll},
    {"s8", RegisterKind::kPreserved, kAll},
    {"s9", RegisterKind::kPreserved, kAll},
    {"s10", RegisterKind::kPreserved, kAll},
    {"s11", RegisterKind::kPreserved, kAll},
    {"sp", RegisterKind::kStackPointer, kAll},
    {"fs0", RegisterKind::kPreserved, kAll},
    {"fs1", RegisterKind::kPreserved, kAll},
    {"fs2", RegisterKind::kPreserved, kAll},
    {"fs3", RegisterKind::kPreserved, kAll},
    {"fs4", RegisterKind::kPreserved, kAll},
    {"fs5", RegisterKind::kPreserved, kAll},
    {"fs6", RegisterKind::kPreserved, kAll},
    {"fs7", RegisterKind::kPreserved, kAll},
    {"fs8", RegisterKind::kPreserved, kAll},
    {"fs9", RegisterKind::kPreserved, kAll},
    {"fs10", RegisterKind::kPreserved, kAll},
    {"fs11", RegisterKind::kPreserved, kAll},
    {"frm", RegisterKind::kMode, 0x7, 3, 2},
};

}  // namespace

const std::span<const Register> kRegisters = kTable;
