# Stack-clash protection for everything built here, where the compiler has it for the processor:
# code that moves the stack pointer by more than a page at once touches the pages it passes, so
# that a large frame on a fiber's stack faults in the guard region below it instead of jumping
# it into the stack of the fiber below. A compiler that accepts the option without acting on it
# for the processor (GCC for RISC-V, Clang beyond x86) leaves the wide guard region to catch what
# it can. MinGW probes on its own (__chkstk), as Windows requires.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS "-fstack-clash-protection -Werror")
check_cxx_source_compiles("int main() { return 0; }" VLAKNA_HAVE_STACK_CLASH_PROTECTION)
unset(CMAKE_REQUIRED_FLAGS)
if(VLAKNA_HAVE_STACK_CLASH_PROTECTION AND NOT WIN32)
  add_compile_options(-fstack-clash-protection)
endif()
