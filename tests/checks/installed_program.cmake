# Installs the project into a scratch directory, or makes its package and unpacks it there, and
# runs the program from there as a user would: the program and the README must be there, nothing
# meant only for building (headers, libraries) may be, and the program must write the whole
# dialogue and end normally.
#
# cmake -DBUILD_DIR=<build tree> -DWORK_DIR=<dir> -DDIALOGUE=<file of the dialogue>
#       [-DEMULATOR=<command|arguments>]
#       [-DCPACK=<cpack> -DGENERATOR=<DEB|ZIP>] -P installed_program.cmake
set(root ${WORK_DIR}/root)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${root})

if(NOT GENERATOR)
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${root}
    OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake --install failed (${status}):\n${log}")
  endif()
else()
  execute_process(COMMAND ${CPACK} -G ${GENERATOR} -B ${WORK_DIR}
    WORKING_DIRECTORY ${BUILD_DIR}
    OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE status)
  file(GLOB package ${WORK_DIR}/*.deb ${WORK_DIR}/*.zip)
  list(LENGTH package count)
  if(NOT status EQUAL 0 OR NOT count EQUAL 1)
    message(FATAL_ERROR "cpack -G ${GENERATOR} made no package (${status}):\n${log}")
  endif()
  # A Debian package is an ar archive holding the files in data.tar.*; CMake reads both.
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${package} WORKING_DIRECTORY ${root})
  if(GENERATOR STREQUAL "DEB")
    file(GLOB data ${root}/data.tar.*)
    execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${data} WORKING_DIRECTORY ${root})
    file(REMOVE ${data} ${root}/debian-binary)
    # dpkg-shlibdeps, when it is there, names the C library the program needs.
    file(GLOB control ${root}/control.tar.*)
    execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${control} ./control
      WORKING_DIRECTORY ${WORK_DIR})
    file(REMOVE ${control})
    file(STRINGS ${WORK_DIR}/control depends REGEX "^Depends: .*libc6")
    if(NOT depends)
      message(FATAL_ERROR "the package does not say it needs the C library (dpkg-dev missing?)")
    endif()
    # The package is for the processor the program was built for, read from the program's own
    # ELF header (e_machine, two bytes at offset 18, in the file's byte order), not for the
    # machine that made it.
    file(READ ${root}/usr/bin/vlakna machine OFFSET 18 LIMIT 2 HEX)
    set(debian_architecture_3e00 amd64)
    set(debian_architecture_0300 i386)
    set(debian_architecture_b700 arm64)
    set(debian_architecture_2800 armhf)
    set(debian_architecture_f300 riscv64)
    set(debian_architecture_0016 s390x)
    set(debian_architecture_1500 ppc64el)
    set(debian_architecture_0800 mips64el)  # little-endian MIPS: the one MIPS target built here
    set(debian_architecture_002b sparc64)  # SPARC V9, big-endian
    set(expected ${debian_architecture_${machine}})
    file(STRINGS ${WORK_DIR}/control architecture REGEX "^Architecture: ")
    if(NOT expected OR NOT architecture STREQUAL "Architecture: ${expected}")
      message(FATAL_ERROR
        "the package says '${architecture}' for a program of ELF machine ${machine}")
    endif()
  endif()
endif()

file(GLOB_RECURSE files RELATIVE ${root} ${root}/*)
set(program ${files})
list(FILTER program INCLUDE REGEX "(^|/)bin/vlakna(\\.exe)?$")
set(readme ${files})
list(FILTER readme INCLUDE REGEX "(^|/)README\\.md$")
set(for_building ${files})
list(FILTER for_building INCLUDE REGEX "(^|/)(include|lib)/|\\.(a|lib|h)$")
if(NOT program OR NOT readme OR for_building)
  message(FATAL_ERROR "expected bin/vlakna and README.md, nothing for building; found:\n${files}")
endif()

string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(COMMAND ${emulator} ${root}/${program}
  INPUT_FILE /dev/null
  OUTPUT_FILE ${WORK_DIR}/dialogue
  RESULT_VARIABLE status)
file(READ ${WORK_DIR}/dialogue dialogue)
file(SIZE ${WORK_DIR}/dialogue length)
file(READ ${DIALOGUE} expected)
if(NOT status EQUAL 0 OR NOT dialogue STREQUAL expected)
  message(FATAL_ERROR "${program}: exit status ${status}, ${length} bytes:\n${dialogue}")
endif()
