// The registers a call preserves on AArch64 (AAPCS64), in the slots of registers_aarch64.S.
#include "registers.h"

namespace {

constexpr std::uint64_t kAll = ~std::uint64_t{0};

// FPCR's modes: AHP, DN, FZ and the rounding mode (bits 22-26). The main fiber rounds toward
// plus infinity and flushes to zero; the other rounds toward minus infinity with default NaNs.
constexpr std::uint64_t kFpcrModes = 0x07C00000;

constexpr Register kTable[] = {
    {"x19", RegisterKind::kPreserved, kAll},
    {"x20", RegisterKind::kPreserved, kAll},
    {"x21", RegisterKind::kPreserved, kAll},
    {"x22", RegisterKind::kPreserved, kAll},
    {"x23", RegisterKind::kPreserved, kAll},
    {"x24", RegisterKind::kPreserved, kAll},
    {"x25", RegisterKind::kPreserved, kAll},
    {"x26", RegisterKind::kPreserved, kAll},
    {"x27", RegisterKind::kPreserved, kAll},
    {"x28", RegisterKind::kPreserved, kAll},
    {"x29 (frame pointer)", RegisterKind::kPreserved, kAll},
    {"sp", RegisterKind::kStackPointer, kAll},
    {"d8", RegisterKind::kPreserved, kAll},
    {"d9", RegisterKind::kPreserved, kAll},
    {"d10", RegisterKind::kPreserved, kAll},
    {"d11", RegisterKind::kPreserved, kAll},
    {"d12", RegisterKind::kPreserved, kAll},
    {"d13", RegisterKind::kPreserved, kAll},
    {"d14", RegisterKind::kPreserved, kAll},
    {"d15", RegisterKind::kPreserved, kAll},
    {"FPCR", RegisterKind::kMode, kFpcrModes, 0x01400000, 0x02800000},
};

}  // namespace

const std::span<const Register> kRegisters = kTable;
