# 64-bit Windows: MinGW-w64 for x86-64, run under wine in a 64-bit prefix of its own.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(vlakna_triplet x86_64-w64-mingw32)
set(vlakna_wine --win64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
