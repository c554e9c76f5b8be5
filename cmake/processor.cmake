# The processor built for, by the name its switch routine and its register test carry
# (fibers/posix/context_<name>.S, tests/fibers/registers_<name>.S): VLAKNA_PROCESSOR, the first
# processor of fibers/processors.json whose system_processor matches CMAKE_SYSTEM_PROCESSOR and,
# for an ABI variant (its abi key), whose condition the compiler meets; any other keeps CMake's
# name, and builds on the portable switch. Worked out here once; the fiber
# layer, the tests and the packaging all use it, and read what else they need of the processor
# from the table with vlakna_processor_get.
set(VLAKNA_PROCESSORS_TABLE ${CMAKE_CURRENT_LIST_DIR}/../fibers/processors.json)
cmake_path(NORMAL_PATH VLAKNA_PROCESSORS_TABLE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VLAKNA_PROCESSORS_TABLE})
file(READ ${VLAKNA_PROCESSORS_TABLE} vlakna_processors)

# Sets <variable> to the value of <key> of <processor>'s entry: a list for a JSON list, empty
# for null or where the entry has no such key, and for a processor not in the table.
function(vlakna_processor_get variable processor key)
  string(JSON type ERROR_VARIABLE error TYPE "${vlakna_processors}" ${processor} ${key})
  set(value)
  if(NOT error AND type STREQUAL "ARRAY")
    string(JSON length LENGTH "${vlakna_processors}" ${processor} ${key})
    if(length GREATER 0)
      math(EXPR last "${length} - 1")
      foreach(i RANGE ${last})
        string(JSON item GET "${vlakna_processors}" ${processor} ${key} ${i})
        list(APPEND value "${item}")
      endforeach()
    endif()
  elseif(NOT error AND NOT type STREQUAL "NULL")
    string(JSON value GET "${vlakna_processors}" ${processor} ${key})
  endif()
  set(${variable} "${value}" PARENT_SCOPE)
endfunction()

set(VLAKNA_PROCESSOR ${CMAKE_SYSTEM_PROCESSOR})
include(CheckCXXSourceCompiles)
string(JSON count LENGTH "${vlakna_processors}")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON name MEMBER "${vlakna_processors}" ${i})
  if(NOT name STREQUAL "_keys")
    vlakna_processor_get(pattern ${name} system_processor)
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "${pattern}")
      # An ABI variant of a processor (armhf, armel) is told by what its compiler predefines.
      string(JSON condition ERROR_VARIABLE no_abi GET "${vlakna_processors}" ${name} abi compiler)
      if(NOT no_abi)
        set(CMAKE_REQUIRED_QUIET ON)
        check_cxx_source_compiles("#if !(${condition})\n#error other ABI\n#endif\nint main() {}"
          VLAKNA_ABI_${name})
        unset(CMAKE_REQUIRED_QUIET)
        if(NOT VLAKNA_ABI_${name})
          continue()
        endif()
      endif()
      set(VLAKNA_PROCESSOR ${name})
      break()
    endif()
  endif()
endforeach()
