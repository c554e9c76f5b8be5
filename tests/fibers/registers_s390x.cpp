// The registers a call preserves on 64-bit IBM Z (s390x ELF ABI), in the slots of
// registers_s390x.S.
#include "registers.h"

namespace {

constexpr std::uint64_t kAll = ~std::uint64_t{0};

// FPC's binary rounding mode, its last two bits. The main fiber rounds toward plus infinity, the
// other toward zero. The exception masks would trap: left out.
constexpr std::uint64_t kFpcRounding = 0x3;

constexpr Register kTable[] = {
    {"r6", RegisterKind::kPreserved, kAll},
    {"r7", RegisterKind::kPreserved, kAll},
    {"r8", RegisterKind::kPreserved, kAll},
    {"r9", RegisterKind::kPreserved, kAll},
    {"r10", RegisterKind::kPreserved, kAll},
    {"r11", RegisterKind::kPreserved, kAll},
    {"r12", RegisterKind::kPreserved, kAll},
    {"r13", RegisterKind::kPreserved, kAll},
    {"r15 (stack pointer)", RegisterKind::kStackPointer, kAll},
    {"f8", RegisterKind::kPreserved, kAll},
    {"f9", RegisterKind::kPreserved, kAll},
    {"f10", RegisterKind::kPreserved, kAll},
    {"f11", RegisterKind::kPreserved, kAll},
    {"f12", RegisterKind::kPreserved, kAll},
    {"f13", RegisterKind::kPreserved, kAll},
    {"f14", RegisterKind::kPreserved, kAll},
    {"f15", RegisterKind::kPreserved, kAll},
    {"FPC", RegisterKind::kMode, kFpcRounding, 0x2, 0x1},
};

}  // namespace

const std::span<const Register> kRegisters = kTable;
