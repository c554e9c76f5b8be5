# The program needs no shared library but the C library: its NEEDED entries, as readelf shows
# them, name only the C library and the dynamic loader. The C++ library in particular costs a
# run its loading, which is most of its time and memory, and a package that lists only the C
# library among its dependencies could not run the program.
# Usage: cmake -DREADELF=<readelf> -DPROGRAM=<program> -P needed_libraries.cmake
execute_process(COMMAND ${READELF} --dynamic ${PROGRAM}
  OUTPUT_VARIABLE dynamic RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${READELF} could not read ${PROGRAM}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^[]*\\[[^]]*\\]" entries "${dynamic}")
set(libc_found FALSE)
foreach(entry IN LISTS entries)
  string(REGEX REPLACE ".*\\[([^]]*)\\]" "\\1" library "${entry}")
  message(STATUS "needed: ${library}")
  if(library MATCHES "^libc\\.so\\.")
    set(libc_found TRUE)
  elseif(NOT library MATCHES "^ld(-linux[-a-z0-9_.]*|64)?\\.so\\.")
    message(SEND_ERROR "${PROGRAM} needs ${library}, which is not the C library")
  endif()
endforeach()
if(NOT libc_found)
  message(FATAL_ERROR "no NEEDED entry for the C library found in ${PROGRAM}:\n${dynamic}")
endif()
