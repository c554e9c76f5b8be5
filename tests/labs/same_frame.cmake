# Passes when each of HANDOUTS defines a suspended fiber's frame with the same table as SWITCH,
# the project's switch: the same frame_slot, frame_end and frame_pair lines, comments and
# spacing aside, as the one reader of the table (tools/frames/table.py, run by PYTHON) reads
# them. A handout's frame typed again would drift from the switch it stands for.
function(frame_table file result)
  execute_process(COMMAND ${PYTHON} ${SOURCE_DIR}/tools/frames/table.py ${file}
                  OUTPUT_VARIABLE table ERROR_VARIABLE failure RESULT_VARIABLE read)
  if(NOT read EQUAL 0)
    message(FATAL_ERROR "cannot read the frame table of ${file}: ${failure}")
  endif()
  string(STRIP "${table}" table)
  string(REPLACE "\n" ";" table "${table}")
  set(${result} "${table}" PARENT_SCOPE)
endfunction()

frame_table(${SWITCH} expected)
foreach(handout IN LISTS HANDOUTS)
  frame_table(${handout} table)
  if(NOT table STREQUAL expected)
    string(REPLACE ";" "\n  " expected_lines "${expected}")
    string(REPLACE ";" "\n  " table_lines "${table}")
    message(FATAL_ERROR "${handout}'s frame is not the one of ${SWITCH}:\n"
      "  ${table_lines}\ninstead of\n  ${expected_lines}")
  endif()
endforeach()
list(LENGTH HANDOUTS count)
message(STATUS "${count} handouts show the frame of ${SWITCH}")
