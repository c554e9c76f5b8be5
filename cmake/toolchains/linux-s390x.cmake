# IBM Z Linux, a big-endian processor, cross-compiled with g++-s390x-linux-gnu and run under
# qemu-s390x.
set(vlakna_toolchain_processor s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
