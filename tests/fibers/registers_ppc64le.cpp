// The registers a call preserves on 64-bit POWER (ELFv2), in the slots of registers_ppc64le.S.
// r2, the TOC pointer, is left out: every caller of a switch in the program has the same one,
// so no test could see a switch that loses it.
#include "registers.h"

namespace {

constexpr std::uint64_t kAll = ~std::uint64_t{0};

// CR2, CR3 and CR4: the fields a call preserves, bits 8-19 of CR counted from its top.
constexpr std::uint64_t kCrFields = 0x00FFF000;
// FPSCR's rounding modes: RN (its last two bits) and the decimal DRN (bits 29-31 of its upper
// word, counted from the top). The main fiber rounds toward plus infinity, decimals toward
// zero; the other rounds toward zero, decimals toward plus infinity. The exception enables
// would trap where the system enables floating-point exceptions: left out.
constexpr std::uint64_t kFpscrModes = 0x0000000700000003;
// VSCR's NJ, non-Java mode (denormals flushed to zero): set on the main fiber, clear on the
// other.
constexpr std::uint64_t kVscrNonJava = 0x00010000;

// glibc's swapcontext (2.36) reloads the vector registers and VSCR only when the saved VRSAVE is
// nonzero. The ABI reserves VRSAVE, nothing here writes it and the kernel starts a process with
// it zero, so the ucontext switch gives back neither.
constexpr const char* kVrsaveZero =
    "swapcontext reloads v20-v31 and VSCR only when VRSAVE is nonzero, and VRSAVE is zero";

constexpr Register kTable[] = {
    {"r14", RegisterKind::kPreserved, kAll},
    {"r15", RegisterKind::kPreserved, kAll},
    {"r16", RegisterKind::kPreserved, kAll},
    {"r17", RegisterKind::kPreserved, kAll},
    {"r18", RegisterKind::kPreserved, kAll},
    {"r19", RegisterKind::kPreserved, kAll},
    {"r20", RegisterKind::kPreserved, kAll},
    {"r21", RegisterKind::kPreserved, kAll},
    {"r22", RegisterKind::kPreserved, kAll},
    {"r23", RegisterKind::kPreserved, kAll},
    {"r24", RegisterKind::kPreserved, kAll},
    {"r25", RegisterKind::kPreserved, kAll},
    {"r26", RegisterKind::kPreserved, kAll},
    {"r27", RegisterKind::kPreserved, kAll},
    {"r28", RegisterKind::kPreserved, kAll},
    {"r29", RegisterKind::kPreserved, kAll},
    {"r30", RegisterKind::kPreserved, kAll},
    {"r31", RegisterKind::kPreserved, kAll},
    {"r1 (stack pointer)", RegisterKind::kStackPointer, kAll},
    {"f14", RegisterKind::kPreserved, kAll},
    {"f15", RegisterKind::kPreserved, kAll},
    {"f16", RegisterKind::kPreserved, kAll},
    {"f17", RegisterKind::kPreserved, kAll},
    {"f18", RegisterKind::kPreserved, kAll},
    {"f19", RegisterKind::kPreserved, kAll},
    {"f20", RegisterKind::kPreserved, kAll},
    {"f21", RegisterKind::kPreserved, kAll},
    {"f22", RegisterKind::kPreserved, kAll},
    {"f23", RegisterKind::kPreserved, kAll},
    {"f24", RegisterKind::kPreserved, kAll},
    {"f25", RegisterKind::kPreserved, kAll},
    {"f26", RegisterKind::kPreserved, kAll},
    {"f27", RegisterKind::kPreserved, kAll},
    {"f28", RegisterKind::kPreserved, kAll},
    {"f29", RegisterKind::kPreserved, kAll},
    {"f30", RegisterKind::kPreserved, kAll},
    {"f31", RegisterKind::kPreserved, kAll},
    {"v20 (first half)", RegisterKind::kPreserved, kAll, 0, 0, kVrsaveZero},
    {"v20 (second half)", RegisterKind::kPreserved, kAll, 0, 0, kVrsaveZero},
    {"v21 (first half)", RegisterKind::kPreserved, kAll, 0, 0, kVrsaveZero},
    {"v21 (second half)", RegisterKind::kPreserved, kAll, 0, 0, kVrsaveZero},
    {"v22 (first half)", RegisterKind::kPreserved, kAll, 0, 0, kVrsaveZero},
    {"v22 (second half)", RegisterKind::kPreserved, kAll, 0, 0, kVrsaveZero},
    {"v23 (first half)", RegisterKind::kPreserved, kAll, 0, 0, kVrsaveZero},
    {"v23 (second half)", RegisterKind::kPreserved, kAll, 0, 0, kVrsaveZero},
    {"v24 (first half)", RegisterKind::kPreserved, kAll, 0, 0, kVrsaveZero},
    {"v24 (second half)", RegisterKind::kPreserved, kAll, 0, 0, kVrsaveZero},
    {"v25 (first half)", RegisterKind::kPreserved, kAll, 0, 0, kVrsaveZero},
    {"v25 (second half)", RegisterKind::kPreserved, kAll, 0, 0, kVrsaveZero},
    {"v26 (first half)", RegisterKind::kPreserved, kAll, 0, 0, kVrsaveZero},
    {"v26 (second half)", RegisterKind::kPreserved, kAll, 0, 0, kVrsaveZero},
    {"v27 (first half)", RegisterKind::kPreserved, kAll, 0, 0, kVrsaveZero},
    {"v27 (second half)", RegisterKind::kPreserved, kAll, 0, 0, kVrsaveZero},
    {"v28 (first half)", RegisterKind::kPreserved, kAll, 0, 0, kVrsaveZero},
    {"v28 (second half)", RegisterKind::kPreserved, kAll, 0, 0, kVrsaveZero},
    {"v29 (first half)", RegisterKind::kPreserved, kAll, 0, 0, kVrsaveZero},
    {"v29 (second half)", RegisterKind::kPreserved, kAll, 0, 0, kVrsaveZero},
    {"v30 (first half)", RegisterKind::kPreserved, kAll, 0, 0, kVrsaveZero},
    {"v30 (second half)", RegisterKind::kPreserved, kAll, 0, 0, kVrsaveZero},
    {"v31 (first half)", RegisterKind::kPreserved, kAll, 0, 0, kVrsaveZero},
    {"v31 (second half)", RegisterKind::kPreserved, kAll, 0, 0, kVrsaveZero},
    {"CR2-CR4", RegisterKind::kPreserved, kCrFields},
    {"FPSCR", RegisterKind::kMode, kFpscrModes, 0x0000000100000002, 0x0000000200000001},
    {"VSCR", RegisterKind::kMode, kVscrNonJava, kVscrNonJava, 0, kVrsaveZero},
};

}  // namespace

const std::span<const Register> kRegisters = kTable;
