# 64-bit little-endian MIPS Linux, the n64 ABI, cross-compiled with g++-mips64el-linux-gnuabi64
# and run under qemu-mips64el. CMake's name for the processor is the system's (uname -m), which
# does not tell the byte order. qemu's default processor ignores writes to FCSR's modes, so the
# tests run on a MIPS64 release 2 processor that keeps them, the architecture the compiler
# builds for.
set(CMAKE_SYSTEM_PROCESSOR mips64)
set(vlakna_triplet mips64el-linux-gnuabi64)
set(vlakna_qemu qemu-mips64el)
set(vlakna_qemu_options -cpu MIPS64R2-generic)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
