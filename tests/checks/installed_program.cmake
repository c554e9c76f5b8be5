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
    # ELF header, not for the machine that made it: the processor table's (fibers/processors.json)
    # Debian name of the entry with the header's e_machine and, where processors share one (ABI
    # variants), the e_flags bits of its ABI.
    file(READ ${root}/usr/bin/vlakna header LIMIT 52 HEX)
    string(SUBSTRING "${header}" 8 2 class)  # EI_CLASS: 1 for 32 bits, 2 for 64
    string(SUBSTRING "${header}" 10 2 data)  # EI_DATA: 1 little-endian, 2 big
    # A field of the header at its byte offset, as a number, in the file's byte order.
    function(elf_field variable offset bytes)
      math(EXPR start "2 * ${offset}")
      set(digits)
      foreach(i RANGE 1 ${bytes})
        math(EXPR at "${start} + 2 * (${i} - 1)")
        string(SUBSTRING "${header}" ${at} 2 byte)
        if(data STREQUAL "01")
          set(digits "${byte}${digits}")
        else()
          set(digits "${digits}${byte}")
        endif()
      endforeach()
      math(EXPR value "0x${digits}")
      set(${variable} ${value} PARENT_SCOPE)
    endfunction()
    elf_field(machine 18 2)
    if(class STREQUAL "01")
      elf_field(flags 36 4)
    else()
      elf_field(flags 48 4)
    endif()
    file(READ ${CMAKE_CURRENT_LIST_DIR}/../../fibers/processors.json table)
    string(JSON count LENGTH "${table}")
    math(EXPR last "${count} - 1")
    set(expected)
    foreach(i RANGE ${last})
      string(JSON name MEMBER "${table}" ${i})
      string(JSON entry_machine ERROR_VARIABLE error GET "${table}" ${name} elf_machine)
      if(error OR NOT entry_machine EQUAL machine OR expected)
        continue()
      endif()
      string(JSON abi_flags ERROR_VARIABLE error GET "${table}" ${name} abi elf_flags)
      if(NOT error)
        math(EXPR abi_bits "${flags} & ${abi_flags}")
        if(NOT abi_bits EQUAL abi_flags)
          continue()
        endif()
      endif()
      string(JSON expected GET "${table}" ${name} debian)
    endforeach()
    file(STRINGS ${WORK_DIR}/control architecture REGEX "^Architecture: ")
    if(NOT expected OR NOT architecture STREQUAL "Architecture: ${expected}")
      message(FATAL_ERROR
        "the package says '${architecture}' for a program of ELF machine ${machine}, "
        "e_flags ${flags}")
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
