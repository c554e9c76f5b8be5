# 64-bit Windows: MinGW-w64 for x86-64, run under wine in a 64-bit prefix of its own.
set(vlakna_toolchain_processor x86_64)
set(vlakna_triplet x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
