# 64-bit RISC-V Linux (RV64GC, lp64d), cross-compiled with g++-riscv64-linux-gnu and run under
# qemu-riscv64.
set(vlakna_toolchain_processor riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
