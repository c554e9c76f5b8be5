# Runs the packaged program in a root that holds nothing but the package, what it depends on, and
# what that depends on in turn, as apt would install it: a dependency the package fails to name
# is missing there, and the program cannot start. The dependencies' files are those of the
# packages installed on this machine: for a program that runs natively, the packages of its
# architecture, the root entered through a user namespace (unshare) with a /proc of its own;
# for one that runs under qemu, the cross compiler's packages of the target's libraries
# (libc6-arm64-cross, ...), the files under the sysroot that the emulator's -L names, the root
# then given to -L instead.
#
# cmake -DPACKAGE_DIR=<where Package.ProgramRuns made and opened the package> -DWORK_DIR=<dir>
#       -DDIALOGUE=<file of the dialogue> [-DEMULATOR=<qemu-...|-L|sysroot|...>]
#       -P package_root_program.cmake
cmake_policy(VERSION 3.25)
set(root ${WORK_DIR}/root)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${root})

file(GLOB package ${PACKAGE_DIR}/*.deb)
file(STRINGS ${PACKAGE_DIR}/control depends REGEX "^Depends: ")
file(STRINGS ${PACKAGE_DIR}/control architecture REGEX "^Architecture: ")
if(NOT package OR NOT architecture)
  message(FATAL_ERROR "no package in ${PACKAGE_DIR}")
endif()
string(REPLACE "Architecture: " "" architecture "${architecture}")
execute_process(COMMAND dpkg-deb -x ${package} ${root} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "dpkg-deb -x ${package} failed (${status})")
endif()

string(REPLACE "|" ";" emulator "${EMULATOR}")
set(sysroot)
list(FIND emulator -L at)
if(at GREATER_EQUAL 0)
  math(EXPR at "${at} + 1")
  list(GET emulator ${at} sysroot)
  list(REMOVE_AT emulator ${at})
  list(INSERT emulator ${at} ${root})
elseif(emulator)
  message(FATAL_ERROR "the emulator (${EMULATOR}) takes no -L root")
endif()

# The names in a Depends field: each alternative list's first installed one.
function(dependency_names field names)
  set(result)
  string(REPLACE "," ";" field "${field}")
  foreach(alternatives IN LISTS field)
    string(REPLACE "|" ";" alternatives "${alternatives}")
    set(chosen)
    foreach(alternative IN LISTS alternatives)
      string(REGEX REPLACE "^ *([^ (]+).*$" "\\1" name "${alternative}")
      installed_package(${name} installed)
      if(installed)
        set(chosen ${installed})
        break()
      endif()
    endforeach()
    if(NOT chosen)
      message(FATAL_ERROR "no package of '${alternatives}' is installed")
    endif()
    list(APPEND result ${chosen})
  endforeach()
  set(${names} ${result} PARENT_SCOPE)
endfunction()

# The installed package that provides name on the target: name itself for a cross package, else
# name:<architecture>, or name for one of every architecture. Empty when none is installed.
function(installed_package name installed)
  set(${installed} "" PARENT_SCOPE)
  string(REGEX REPLACE ":any$" "" name "${name}")
  if(sysroot)
    set(candidates ${name})
  else()
    set(candidates ${name}:${architecture} ${name})
  endif()
  foreach(candidate IN LISTS candidates)
    execute_process(COMMAND dpkg-query -W -f=\${db:Status-Status} ${candidate}
      OUTPUT_VARIABLE state ERROR_QUIET)
    if(state STREQUAL "installed")
      set(${installed} ${candidate} PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# What the package depends on, as the machine's packages of the target's libraries: the cross
# compiler's copy of libc6 is libc6-<architecture>-cross.
string(REGEX REPLACE "^Depends: " "" depends "${depends}")
if(sysroot)
  string(REGEX REPLACE "([a-z0-9][a-z0-9+.-]*)( *\\(|,|$)" "\\1-${architecture}-cross\\2"
    depends "${depends}")
endif()
dependency_names("${depends}" pending)
if(NOT pending)
  message(FATAL_ERROR "the package depends on nothing: not even the C library")
endif()

# Their files, and their dependencies' in turn, into the root.
set(done)
while(pending)
  list(POP_FRONT pending name)
  if(name IN_LIST done)
    continue()
  endif()
  list(APPEND done ${name})
  execute_process(COMMAND dpkg-query -W -f=\${Depends} ${name} OUTPUT_VARIABLE more)
  if(more)
    dependency_names("${more}" more)
    list(APPEND pending ${more})
  endif()
  execute_process(COMMAND dpkg-query -L ${name} OUTPUT_VARIABLE paths)
  string(REPLACE "\n" ";" paths "${paths}")
  foreach(path IN LISTS paths)
    if(path STREQUAL "" OR IS_DIRECTORY "${path}" OR NOT (EXISTS "${path}" OR IS_SYMLINK "${path}"))
      continue()
    endif()
    set(target ${path})
    if(sysroot)
      cmake_path(IS_PREFIX sysroot ${path} NORMALIZE inside)
      if(NOT inside)
        continue()
      endif()
      cmake_path(RELATIVE_PATH target BASE_DIRECTORY ${sysroot})
    endif()
    cmake_path(GET target PARENT_PATH directory)
    file(MAKE_DIRECTORY ${root}/${directory})
    file(COPY ${path} DESTINATION ${root}/${directory})
  endforeach()
endwhile()

if(emulator)
  set(command ${emulator} ${root}/usr/bin/vlakna)
else()
  # With a /proc of its own, as every system has (the sanitizers read it).
  file(MAKE_DIRECTORY ${root}/proc)
  set(command unshare --map-root-user --mount --pid --fork --mount-proc=/proc --root=${root}
    /usr/bin/vlakna)
endif()
execute_process(COMMAND ${command}
  INPUT_FILE /dev/null
  OUTPUT_FILE ${WORK_DIR}/dialogue
  ERROR_VARIABLE error
  RESULT_VARIABLE status)
file(READ ${WORK_DIR}/dialogue dialogue)
file(READ ${DIALOGUE} expected)
if(NOT status EQUAL 0 OR NOT dialogue STREQUAL expected)
  list(JOIN done ", " packages)
  message(FATAL_ERROR "${command}: exit status ${status} in a root of ${packages}:\n"
    "${error}${dialogue}")
endif()
