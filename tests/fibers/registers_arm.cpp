// The registers a call preserves on 32-bit ARM (AAPCS32, hard float), in the slots of
// registers_arm.S.
#include "registers.h"

namespace {

constexpr std::uint64_t kAll = ~std::uint64_t{0};
constexpr std::uint64_t kWord = 0xFFFFFFFF;

// FPSCR's modes: AHP, DN, FZ and the rounding mode (bits 22-26), as in AArch64's FPCR. The main
// fiber rounds toward plus infinity and flushes to zero; the other rounds toward minus infinity
// with default NaNs.
constexpr std::uint64_t kFpscrModes = 0x07C00000;

constexpr Register kTable[] = {
    {"r4", RegisterKind::kPreserved, kWord},
    {"r5", RegisterKind::kPreserved, kWord},
    {"r6", RegisterKind::kPreserved, kWord},
    {"r7 (Thumb frame pointer)", RegisterKind::kPreserved, kWord},
    {"r8", RegisterKind::kPreserved, kWord},
    {"r9", RegisterKind::kPreserved, kWord},
    {"r10", RegisterKind::kPreserved, kWord},
    {"r11 (ARM frame pointer)", RegisterKind::kPreserved, kWord},
    {"sp", RegisterKind::kStackPointer, kWord},
    {"d8", RegisterKind::kPreserved, kAll},
    {"d9", RegisterKind::kPreserved, kAll},
    {"d10", RegisterKind::kPreserved, kAll},
    {"d11", RegisterKind::kPreserved, kAll},
    {"d12", RegisterKind::kPreserved, kAll},
    {"d13", RegisterKind::kPreserved, kAll},
    {"d14", RegisterKind::kPreserved, kAll},
    {"d15", RegisterKind::kPreserved, kAll},
    {"FPSCR", RegisterKind::kMode, kFpscrModes, 0x01400000, 0x02800000},
};

}  // namespace

const std::span<const Register> kRegisters = kTable;
