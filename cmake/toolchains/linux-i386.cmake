# 32-bit x86 Linux, built on an x86-64 Debian machine with g++-12-multilib. The result runs
# natively, so no emulator is needed.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i386)

set(CMAKE_C_COMPILER gcc-12)
set(CMAKE_CXX_COMPILER g++-12)
set(CMAKE_ASM_COMPILER gcc-12)
foreach(language C CXX ASM)
  set(CMAKE_${language}_FLAGS_INIT -m32)
endforeach()
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)

# The host's GoogleTest package is built for x86-64: build GoogleTest from source instead.
set(CMAKE_DISABLE_FIND_PACKAGE_GTest TRUE)
