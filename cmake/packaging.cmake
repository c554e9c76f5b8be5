# Packages of what is installed: on Windows a zip, which a teacher hands to students who have no
# compiler (the program is linked statically, so nothing else goes beside it); on Linux a Debian
# package. In a build directory, `cpack` makes the one for its target (cpack -G picks another).
#
# The program is not stripped: students step through the switch in a debugger.

# The README goes with the program: beside it in the zip, where documentation lives on Linux.
if(WIN32)
  install(FILES README.md DESTINATION .)
else()
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_CONTACT
  "vlakna maintainers <maintainers@users.noreply.c-seed-a2e28102.example>")
set(CPACK_PACKAGE_DESCRIPTION "\
A console program for teaching cooperative scheduling: two routines run as
two fibers on one thread and hand the processor to each other explicitly,
coordinating through two shared integer flags.")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
  # Debian's own names: vlakna_1.0-1_amd64.deb, with the architecture built for, not the build
  # machine's (CPack asks dpkg, which answers for the build machine).
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_PACKAGE_SECTION education)
  # Debian's name for the processor built for (fibers/processors.json); CMake's own for one the
  # table does not know.
  vlakna_processor_get(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VLAKNA_PROCESSOR} debian)
  if(NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VLAKNA_PROCESSOR})
  endif()
  # dpkg-shlibdeps names the libraries the program needs, with their versions, from the packages
  # installed for the target's architecture. Where there are none (a cross build for arm64 has
  # only the cross compiler's copy of the C library), cmake/package_depends.cmake names them
  # when the package is made, from the program's own NEEDED entries and symbol versions.
  execute_process(COMMAND dpkg-query -W libc6:${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(status EQUAL 0)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/package_depends.cmake)
    set(CPACK_VLAKNA_READELF ${CMAKE_READELF})
    set(CPACK_VLAKNA_PROGRAM ${PROJECT_BINARY_DIR}/vlakna)
  endif()
endif()

include(CPack)
