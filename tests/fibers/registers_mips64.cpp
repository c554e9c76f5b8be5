// The registers a call preserves on 64-bit MIPS (n64), in the slots of registers_mips64.S.
#include "registers.h"

namespace {

constexpr std::uint64_t kAll = ~std::uint64_t{0};

// FCSR's modes: the rounding mode (its last two bits) and FS, flush to zero (bit 24). The main
// fiber rounds toward plus infinity and flushes to zero; the other rounds toward minus infinity.
// The exception enables would trap: left out.
constexpr std::uint64_t kFcsrModes = 0x01000003;

constexpr Register kTable[] = {
    {"s0", RegisterKind::kPreserved, kAll},
    {"s1", RegisterKind::kPreserved, kAll},
    {"s2", RegisterKind::kPreserved, kAll},
    {"s3", RegisterKind::kPreserved, kAll},
    {"s4", RegisterKind::kPreserved, kAll},
    {"s5", RegisterKind::kPreserved, kAll},
    {"s6", RegisterKind::kPreserved, kAll},
    {"s7", RegisterKind::kPreserved, kAll},
    {"gp", RegisterKind::kPreserved, kAll},
    {"fp (s8)", RegisterKind::kPreserved, kAll},
    {"sp", RegisterKind::kStackPointer, kAll},
    {"f24", RegisterKind::kPreserved, kAll},
    {"f25", RegisterKind::kPreserved, kAll},
    {"f26", RegisterKind::kPreserved, kAll},
    {"f27", RegisterKind::kPreserved, kAll},
    {"f28", RegisterKind::kPreserved, kAll},
    {"f29", RegisterKind::kPreserved, kAll},
    {"f30", RegisterKind::kPreserved, kAll},
    {"f31", RegisterKind::kPreserved, kAll},
    {"FCSR", RegisterKind::kMode, kFcsrModes, 0x01000002, 0x00000003},
};

}  // namespace

const std::span<const Register> kRegisters = kTable;
