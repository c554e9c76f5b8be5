# lldb, for the checks of its plug-in for fibers: LLDB_PROGRAM, and LLDB_PYTHONPATH, where lldb's
# Python module lies.
find_program(LLDB_PROGRAM lldb)
if(LLDB_PROGRAM)
  # Where lldb's Python module lies. lldb -P should say, but Debian 12's lldb 14 names a
  # directory that does not exist; the module is then beside lldb's own installation.
  execute_process(COMMAND ${LLDB_PROGRAM} -P OUTPUT_VARIABLE lldb_python
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT EXISTS "${lldb_python}/lldb/embedded_interpreter.py")
    file(REAL_PATH ${LLDB_PROGRAM} lldb_prefix)
    cmake_path(GET lldb_prefix PARENT_PATH lldb_prefix)
    cmake_path(GET lldb_prefix PARENT_PATH lldb_prefix)
    file(GLOB lldb_python
      ${lldb_prefix}/lib/python3*/dist-packages/lldb/embedded_interpreter.py)
    if(lldb_python)
      list(GET lldb_python 0 lldb_python)
      cmake_path(GET lldb_python PARENT_PATH lldb_python)
      cmake_path(GET lldb_python PARENT_PATH lldb_python)
    endif()
  endif()
  set(LLDB_PYTHONPATH "${lldb_python}" CACHE PATH "Where lldb's Python module lies")
endif()
