# Run by cpack when it makes the Debian package of a build for an architecture whose libraries
# are not installed as Debian packages (a cross build): Depends names what the program needs,
# read from the program itself. Each NEEDED library becomes the Debian package that ships it;
# the C library's with at least the newest GLIBC_ symbol version the program asks for. Another
# library's symbol versions do not tell its package's version, so its dependency has none. A
# library of no known package is an error: a package must not claim less than its program needs.
cmake_policy(VERSION 3.25)
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
execute_process(COMMAND ${CPACK_VLAKNA_READELF} --dynamic --version-info ${CPACK_VLAKNA_PROGRAM}
  OUTPUT_VARIABLE elf RESULT_VARIABLE status ERROR_VARIABLE error)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${CPACK_VLAKNA_READELF} cannot read ${CPACK_VLAKNA_PROGRAM}: ${error}")
endif()

# The Debian package of each library a program may need.
set(package_of_libc.so.6 libc6)
set(package_of_libm.so.6 libc6)
set(package_of_libstdc++.so.6 libstdc++6)
set(package_of_libgcc_s.so.1 libgcc-s1)

string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" needed "${elf}")
set(depends)
foreach(entry IN LISTS needed)
  string(REGEX REPLACE ".*\\[([^]]+)\\]$" "\\1" library "${entry}")
  set(package ${package_of_${library}})
  if(NOT package)
    message(FATAL_ERROR "${CPACK_VLAKNA_PROGRAM} needs ${library}, of no Debian package known "
      "to cmake/package_depends.cmake")
  endif()
  list(APPEND depends ${package})
endforeach()
list(REMOVE_DUPLICATES depends)
if(NOT "libc6" IN_LIST depends)
  message(FATAL_ERROR "${CPACK_VLAKNA_PROGRAM} needs no C library: not a program of ours")
endif()

# The newest version of the C library among the symbol versions needed (GLIBC_2.34, ...).
string(REGEX MATCHALL "Name: GLIBC_[0-9.]+" versions "${elf}")
set(newest 0)
foreach(version IN LISTS versions)
  string(REPLACE "Name: GLIBC_" "" version "${version}")
  if(version VERSION_GREATER newest)
    set(newest ${version})
  endif()
endforeach()
list(TRANSFORM depends REPLACE "^libc6$" "libc6 (>= ${newest})")
list(JOIN depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
