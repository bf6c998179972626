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
# Rewritten only when it changes, so that its includer builds again only then.
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUT} "${text}")
endif()
