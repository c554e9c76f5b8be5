# The lesson's gdb settings: gdb -q -nx -ix docs/lesson.gdb build/debug/vlakna
# Names in disassembly and in x/a as in the source, VlaknoB(void*), not _Z7VlaknoBPv.
set print asm-demangle on
# A file by its name, handshake.cpp, not by the full path it was compiled from.
set filename-display basename
# No stop at "--Type <RET> for more" on a small terminal, and no line broken at its width.
set pagination off
set width 0
# Commands such as delete run without asking first.
set confirm off
# Debug information of the system's libraries is not fetched from the network.
set debuginfod enabled off
