# Writes a header with the build ID of the CPU core's library (the GNU
# build-id note its link gave it), so that a program loads only the library
# it was built with, not one a later build left at the same path.
# cmake -DREADELF=... -DLIBRARY=... -DOUT=... -P core_build_id.cmake
execute_process(COMMAND ${READELF} -n ${LIBRARY} OUTPUT_VARIABLE notes RESULT_VARIABLE failed)
string(REGEX MATCH "Build ID: ([0-9a-f]+)" found "${notes}")
if(failed OR NOT found)
  message(FATAL_ERROR "${LIBRARY} has no build ID (${READELF} -n)")
endif()
set(text "// Made by cmake/core_build_id.cmake.\n#define PCSIM_CORE_BUILD_ID \"${CMAKE_MATCH_1}\"\n")
include(${CMAKE_CURRENT_LIST_DIR}/write_if_changed.cmake)
write_if_changed(${OUT} "${text}")
