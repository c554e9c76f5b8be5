# What every cross build for another Linux processor shares: the Debian cross compiler named by
# its target triplet, the target's files under its sysroot, and qemu-user to run the tests, all
# as fibers/processors.json gives them for the processor. The preset names the processor:
# -Dvlakna_toolchain_processor=<its name in that table>. try_compile reads this file again in a
# project of its own, which is given the variable too.
if(NOT vlakna_toolchain_processor)
  message(FATAL_ERROR "linux-cross.cmake: no processor: configure with"
    " -Dvlakna_toolchain_processor=<name> (fibers/processors.json)")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES vlakna_toolchain_processor)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${vlakna_toolchain_processor})

file(READ ${CMAKE_CURRENT_LIST_DIR}/../../fibers/processors.json vlakna_table)
string(JSON vlakna_triplet GET "${vlakna_table}" ${vlakna_toolchain_processor} triplet)
string(JSON vlakna_sysroot GET "${vlakna_table}" ${vlakna_toolchain_processor} sysroot)
string(JSON vlakna_qemu GET "${vlakna_table}" ${vlakna_toolchain_processor} emulator)
string(JSON count LENGTH "${vlakna_table}" ${vlakna_toolchain_processor} emulator_options)
set(vlakna_qemu_options)
if(count GREATER 0)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON option GET "${vlakna_table}" ${vlakna_toolchain_processor} emulator_options ${i})
    list(APPEND vlakna_qemu_options ${option})
  endforeach()
endif()

set(CMAKE_C_COMPILER ${vlakna_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${vlakna_triplet}-g++)
set(CMAKE_ASM_COMPILER ${vlakna_triplet}-gcc)

set(CMAKE_FIND_ROOT_PATH ${vlakna_sysroot})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The host's GoogleTest package is built for x86-64: build GoogleTest from source instead.
set(CMAKE_DISABLE_FIND_PACKAGE_GTest TRUE)

# -L gives qemu the target's dynamic loader and libraries; binfmt is not relied on.
set(CMAKE_CROSSCOMPILING_EMULATOR ${vlakna_qemu} -L ${vlakna_sysroot} ${vlakna_qemu_options})
