# What both Windows builds share: MinGW-w64's compilers for the target, run under wine. A toolchain
# file sets vlakna_toolchain_processor (the processor's name in fibers/processors.json) and
# vlakna_triplet, then includes this.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${vlakna_toolchain_processor})
# The option that chooses tools/wine-run's prefix for this processor's programs.
file(READ ${CMAKE_CURRENT_LIST_DIR}/../../fibers/processors.json vlakna_table)
string(JSON vlakna_wine GET "${vlakna_table}" ${vlakna_toolchain_processor} wine_prefix)

# The POSIX-threads variant: GoogleTest needs std::mutex, which the win32 variant of GCC 12
# lacks. Its thread library is linked in statically below.
set(CMAKE_C_COMPILER ${vlakna_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${vlakna_triplet}-g++-posix)
set(CMAKE_ASM_COMPILER ${vlakna_triplet}-gcc-posix)
set(CMAKE_RC_COMPILER ${vlakna_triplet}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${vlakna_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_DISABLE_FIND_PACKAGE_GTest TRUE)

# Static run-time libraries: the executables run anywhere, wine included, without MinGW's DLLs
# beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# The emulator: wine, in a prefix of the project's own, with its server kept running.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../../tools/wine-run ${vlakna_wine})
