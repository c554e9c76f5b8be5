# 64-bit little-endian MIPS Linux, the n64 ABI, cross-compiled with g++-mips64el-linux-gnuabi64
# and run under qemu-mips64el. qemu's default processor ignores writes to FCSR's modes, so the
# tests run on a MIPS64 release 2 processor that keeps them, the architecture the compiler
# builds for (the table's emulator_options).
set(vlakna_toolchain_processor mips64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
