# Checks of the program as the console makes it, beyond the console's own tests.

# What the program needs to run, in every Linux build but a sanitizer's, whose run-time brings
# the C++ library with it.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT VLAKNA_SANITIZE)
  if(CMAKE_READELF)
    add_test(NAME Program.NeedsNoLibraryButTheCLibrary
      COMMAND ${CMAKE_COMMAND} -DREADELF=${CMAKE_READELF} -DPROGRAM=$<TARGET_FILE:vlakna>
              -P ${CMAKE_CURRENT_LIST_DIR}/../checks/needed_libraries.cmake)
  else()
    vlakna_left_out(readelf "the check of the libraries the program needs is left out"
      "apt-get install binutils")
  endif()
endif()
