# Writes the dialogue copied out of dialogue_text.cpp's object file without the zeros that pad
# the section to its alignment in some object formats (COFF): the dialogue itself has none.
#
# cmake -DSECTION=<the section's bytes> -DOUTPUT=<file of the dialogue> -P dialogue_text.cmake
file(READ ${SECTION} bytes HEX)
string(REGEX REPLACE "(00)+$" "" bytes "${bytes}")
if(NOT bytes)
  message(FATAL_ERROR "${SECTION}: no dialogue in the object file's .vlakna_dialogue section")
endif()
string(REGEX MATCHALL ".." bytes "${bytes}")
set(text)
foreach(byte IN LISTS bytes)
  math(EXPR code "0x${byte}")
  string(ASCII ${code} character)
  string(APPEND text "${character}")
endforeach()
file(WRITE ${OUTPUT} "${text}")
