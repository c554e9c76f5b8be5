# 64-bit SPARC Linux (SPARC V9, big-endian, register windows), cross-compiled with
# g++-sparc64-linux-gnu and run under qemu-sparc64.
set(vlakna_toolchain_processor sparc64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
