# 64-bit little-endian POWER Linux, cross-compiled with g++-powerpc64le-linux-gnu and run under
# qemu-ppc64le.
set(vlakna_toolchain_processor ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
