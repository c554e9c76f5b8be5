# 32-bit ARM Linux with hardware floating point (armhf: ARMv7-A, Thumb-2, VFPv3-D16),
# cross-compiled with g++-arm-linux-gnueabihf and run under qemu-arm.
set(vlakna_toolchain_processor arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
