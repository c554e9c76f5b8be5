# 32-bit Windows, the platform the program was written for: MinGW-w64 for i686, run under wine.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(vlakna_triplet i686-w64-mingw32)
set(vlakna_wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
