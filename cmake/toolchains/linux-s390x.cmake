# IBM Z Linux, a big-endian processor, cross-compiled with g++-s390x-linux-gnu and run under
# qemu-s390x.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(vlakna_triplet s390x-linux-gnu)
set(vlakna_qemu qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
