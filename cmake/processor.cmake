# The processor built for, by the name its switch routine and its register test carry
# (fibers/posix/context_<name>.S, tests/fibers/registers_<name>.S): VLAKNA_PROCESSOR. Worked out
# here once; the fiber layer, the tests and the packaging all use it.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(VLAKNA_PROCESSOR x86_64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$")
  set(VLAKNA_PROCESSOR i386)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(VLAKNA_PROCESSOR aarch64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  set(VLAKNA_PROCESSOR arm)
else()
  set(VLAKNA_PROCESSOR ${CMAKE_SYSTEM_PROCESSOR})
endif()
