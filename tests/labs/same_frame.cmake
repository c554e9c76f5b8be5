# Passes when each of HANDOUTS defines a suspended fiber's frame with the same table as SWITCH,
# the project's switch: the same frame_slot, frame_end and frame_pair lines, comments and
# spacing aside. A handout's frame typed again would drift from the switch it stands for.
function(frame_table file result)
  file(STRINGS ${file} lines REGEX "^[ \t]*frame_(slot|end|pair)[ \t]")
  set(table)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "//.*" "" line "${line}")
    string(REGEX REPLACE "[ \t]+" " " line "${line}")
    string(STRIP "${line}" line)
    list(APPEND table "${line}")
  endforeach()
  set(${result} "${table}" PARENT_SCOPE)
endfunction()

frame_table(${SWITCH} expected)
if(NOT expected)
  message(FATAL_ERROR "${SWITCH} has no frame table")
endif()
foreach(handout IN LISTS HANDOUTS)
  frame_table(${handout} table)
  if(NOT table STREQUAL expected)
    string(REPLACE ";" "\n  " expected_lines "${expected}")
    string(REPLACE ";" "\n  " table_lines "${table}")
    message(FATAL_ERROR "${handout}'s frame is not the one of ${SWITCH}:\n"
      "  ${table_lines}\ninstead of\n  ${expected_lines}")
  endif()
endforeach()
