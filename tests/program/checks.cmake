# Checks of the program as the console makes it, beyond the console's and the program's tests.

# What the program needs to run, in every Linux build but a sanitizer's, whose run-time brings
# the C++ library with it.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT VLAKNA_SANITIZE AND NOT VLAKNA_THREAD_SANITIZER)
  if(CMAKE_READELF)
    add_test(NAME Program.NeedsNoLibraryButTheCLibrary
      COMMAND ${CMAKE_COMMAND} -DREADELF=${CMAKE_READELF} -DPROGRAM=$<TARGET_FILE:vlakna>
              -P ${CMAKE_CURRENT_LIST_DIR}/../checks/needed_libraries.cmake)
  else()
    vlakna_left_out(readelf "the check of the libraries the program needs is left out"
      "apt-get install binutils")
  endif()
endif()

# The Windows program under wine: the exit status that the emulator returns is the program's own.
# The program that the system kills is built where it can ask the Linux kernel to kill it.
if(WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR)
  if(PYTHON3_PROGRAM)
    set(kills_itself)
    if(VLAKNA_PROCESSOR STREQUAL "x86_64")
      add_executable(kills_itself kills_itself.cpp)
      set(kills_itself $<TARGET_FILE:kills_itself>)
    endif()
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR "|" wine_command)
    add_test(NAME Program.ExitStatusUnderWine
      COMMAND ${PYTHON3_PROGRAM} ${CMAKE_CURRENT_LIST_DIR}/../checks/wine_console.py
              ${wine_command} $<TARGET_FILE:vlakna> ${dialogue}
              ${kills_itself})
  else()
    vlakna_left_out(python3 "the checks of the program under wine are left out"
      "apt-get install python3")
  endif()
endif()
