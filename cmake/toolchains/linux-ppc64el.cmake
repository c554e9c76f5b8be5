# 64-bit little-endian POWER Linux, cross-compiled with g++-powerpc64le-linux-gnu and run under
# qemu-ppc64le.
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(vlakna_triplet powerpc64le-linux-gnu)
set(vlakna_qemu qemu-ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
