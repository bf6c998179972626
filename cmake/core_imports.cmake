# Writes the dynamic list of the symbols the CPU core's library takes from
# the program that loads it: its undefined dynamic symbols (those of the
# shared libraries among them name nothing in the program and are ignored).
# cmake -DNM=... -DLIBRARY=... -DOUT=... -P core_imports.cmake
execute_process(COMMAND ${NM} -D --undefined-only ${LIBRARY} OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} could not list ${LIBRARY}")
endif()
string(REGEX MATCHALL "[Uw] [^\n@]+" entries "${listing}")
set(text "{\n")
foreach(entry ${entries})
  string(SUBSTRING "${entry}" 2 -1 name)
  string(APPEND text "  ${name};\n")
endforeach()
string(APPEND text "};\n")
include(${CMAKE_CURRENT_LIST_DIR}/write_if_changed.cmake)
write_if_changed(${OUT} "${text}")
