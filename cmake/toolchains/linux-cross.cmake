# What every cross build for another Linux processor shares: the Debian cross compiler named by
# its target triplet, the target's files under /usr/<triplet>, and qemu-user to run the tests.
# A toolchain file sets CMAKE_SYSTEM_PROCESSOR, vlakna_triplet and vlakna_qemu (and, where qemu
# needs them, vlakna_qemu_options), then includes this.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${vlakna_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${vlakna_triplet}-g++)
set(CMAKE_ASM_COMPILER ${vlakna_triplet}-gcc)

set(CMAKE_FIND_ROOT_PATH /usr/${vlakna_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The host's GoogleTest package is built for x86-64: build GoogleTest from source instead.
set(CMAKE_DISABLE_FIND_PACKAGE_GTest TRUE)

# -L gives qemu the target's dynamic loader and libraries; binfmt is not relied on.
set(CMAKE_CROSSCOMPILING_EMULATOR ${vlakna_qemu} -L /usr/${vlakna_triplet} ${vlakna_qemu_options})
