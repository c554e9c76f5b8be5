# AArch64 Linux, cross-compiled with g++-aarch64-linux-gnu and run under qemu-aarch64.
set(vlakna_toolchain_processor aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
