# lldb for the checks, with the environment its embedded Python needs to start right whatever the
# machine's PATH holds. Sets LLDB_PROGRAM (not found: the caller says what is left out),
# LLDB_PYTHON_VERSION (3.11, say; empty where lldb's Python does not start) and
# lldb_environment, NAME=value entries for running lldb.
#
# Two things go wrong with lldb's Python as it comes:
# - Where its module lies: lldb -P should say, but Debian 12's lldb 14 names a directory that
#   does not exist ("No module named 'lldb.embedded_interpreter'"); the module is then beside
#   lldb's own installation. Given as PYTHONPATH.
# - Which Python library it takes: an embedded Python looks for "python3" on PATH and takes the
#   library of the installation it finds there. With another installation's python3 first on
#   PATH, such as pyenv's, it then lacks what the system's has ("No module named 'six'", which
#   lldb 14's module imports). Asked with no PATH at all, it names its own, which PYTHONHOME then
#   gives it whatever PATH holds.
find_program(LLDB_PROGRAM lldb)
set(lldb_environment)
set(LLDB_PYTHON_VERSION)
if(NOT LLDB_PROGRAM)
  return()
endif()

execute_process(COMMAND ${LLDB_PROGRAM} -P OUTPUT_VARIABLE lldb_python
  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT EXISTS "${lldb_python}/lldb/embedded_interpreter.py")
  file(REAL_PATH ${LLDB_PROGRAM} lldb_prefix)
  cmake_path(GET lldb_prefix PARENT_PATH lldb_prefix)
  cmake_path(GET lldb_prefix PARENT_PATH lldb_prefix)
  file(GLOB lldb_python ${lldb_prefix}/lib/python3*/dist-packages/lldb/embedded_interpreter.py)
  if(lldb_python)
    list(GET lldb_python 0 lldb_python)
    cmake_path(GET lldb_python PARENT_PATH lldb_python)
    cmake_path(GET lldb_python PARENT_PATH lldb_python)
  endif()
endif()
set(LLDB_PYTHONPATH "${lldb_python}" CACHE PATH "Where lldb's Python module lies")

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=PATH --unset=PYTHONHOME
          PYTHONPATH=${LLDB_PYTHONPATH} ${LLDB_PROGRAM} -b -x
          -o "script import sys; home = sys.base_prefix + ':' + sys.base_exec_prefix"
          -o "script print('python home:', home, '%d.%d' % sys.version_info[:2])"
  OUTPUT_VARIABLE lldb_python_home ERROR_QUIET TIMEOUT 60)
# The command itself is echoed first, with the text in quotes: the answer is the line that begins
# with it.
if(lldb_python_home MATCHES "\npython home: ([^ \n]+) ([0-9]+\\.[0-9]+)\n")
  set(LLDB_PYTHONHOME "${CMAKE_MATCH_1}" CACHE PATH "The Python installation lldb embeds")
  set(LLDB_PYTHON_VERSION ${CMAKE_MATCH_2})
endif()

set(lldb_environment PYTHONPATH=${LLDB_PYTHONPATH})
if(LLDB_PYTHONHOME)
  list(APPEND lldb_environment PYTHONHOME=${LLDB_PYTHONHOME})
endif()
