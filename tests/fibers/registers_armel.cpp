// The registers a call preserves on 32-bit ARM with software floating point (armel, the ARM
// EABI's base standard), in the slots of registers_armel.S: the core registers alone.
#include "registers.h"

namespace {

constexpr std::uint64_t kWord = 0xFFFFFFFF;

constexpr Register kTable[] = {
    {"r4", RegisterKind::kPreserved, kWord},
    {"r5", RegisterKind::kPreserved, kWord},
    {"r6", RegisterKind::kPreserved, kWord},
    {"r7", RegisterKind::kPreserved, kWord},
    {"r8", RegisterKind::kPreserved, kWord},
    {"r9", RegisterKind::kPreserved, kWord},
    {"r10", RegisterKind::kPreserved, kWord},
    {"r11 (ARM frame pointer)", RegisterKind::kPreserved, kWord},
    {"sp", RegisterKind::kStackPointer, kWord},
};

}  // namespace

const std::span<const Register> kRegisters = kTable;
