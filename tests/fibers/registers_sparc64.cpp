// The registers a call preserves on 64-bit SPARC, in the slots of registers_sparc64.S: the
// caller's window, its locals and ins, which a switch keeps by flushing the windows to the stack
// and filling the caller's back, and FSR's modes. No floating-point register is preserved.
#include "registers.h"

namespace {

constexpr std::uint64_t kAll = ~std::uint64_t{0};

// FSR's rounding direction, RD (bits 31-30). The main fiber rounds toward plus infinity, the
// other toward zero. The trap enables would trap; nonstandard mode is not kept by every
// processor: left out.
constexpr std::uint64_t kFsrRounding = 0xC0000000;

constexpr Register kTable[] = {
    {"l0", RegisterKind::kPreserved, kAll},
    {"l1", RegisterKind::kPreserved, kAll},
    {"l2", RegisterKind::kPreserved, kAll},
    {"l3", RegisterKind::kPreserved, kAll},
    {"l4", RegisterKind::kPreserved, kAll},
    {"l5", RegisterKind::kPreserved, kAll},
    {"l6", RegisterKind::kPreserved, kAll},
    {"l7", RegisterKind::kPreserved, kAll},
    {"i0", RegisterKind::kPreserved, kAll},
    {"i1", RegisterKind::kPreserved, kAll},
    {"i2", RegisterKind::kPreserved, kAll},
    {"i3", RegisterKind::kPreserved, kAll},
    {"i4", RegisterKind::kPreserved, kAll},
    {"i5", RegisterKind::kPreserved, kAll},
    {"fp (i6)", RegisterKind::kPreserved, kAll},
    {"i7", RegisterKind::kPreserved, kAll},
    {"sp", RegisterKind::kStackPointer, kAll},
    {"FSR", RegisterKind::kMode, kFsrRounding, 0x80000000, 0x40000000},
};

}  // namespace

const std::span<const Register> kRegisters = kTable;
