# 32-bit Windows, the platform the program was written for: MinGW-w64 (i686-w64-mingw32), run
# under wine.
set(vlakna_toolchain_processor i386)
set(vlakna_triplet i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
