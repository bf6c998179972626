# WAV.COM played in DOSBox and recorded: e2e_tests. Each test is one DOSBox
# session that runs in real time and records what DOSBox plays; a busy
# host makes DOSBox fall behind the wall clock, which bends the timer
# engine's sound, so CTest runs these tests alone.
set(E2E_DIR ${CMAKE_CURRENT_LIST_DIR})
set(E2E_WAVCOM "${CMAKE_BINARY_DIR}/WAV.COM")
if(WAVCOM_FILE)
  set(E2E_WAVCOM "${WAVCOM_FILE}")
endif()

# The headless DOSBox session of the DOS suite, built here too when that
# suite is not part of this build.
if(NOT TARGET dosbox_session AND EXISTS ${CMAKE_SOURCE_DIR}/tests/dos/dosbox_session.cpp)
  add_library(dosbox_session STATIC ${CMAKE_SOURCE_DIR}/tests/dos/dosbox_session.cpp)
  target_include_directories(dosbox_session PUBLIC ${CMAKE_SOURCE_DIR}/tests/dos)
endif()

if(NOT TARGET dosbox_session)
  add_test(NAME e2e.session_helper
    COMMAND ${CMAKE_COMMAND} -E echo "e2e: tests/dos/dosbox_session.cpp is missing")
  set_tests_properties(e2e.session_helper PROPERTIES FAIL_REGULAR_EXPRESSION "missing")
  return()
endif()

add_executable(e2e_tests ${E2E_DIR}/test_e2e.cpp ${E2E_DIR}/sound.cpp)
target_link_libraries(e2e_tests PRIVATE dosbox_session GTest::gtest GTest::gtest_main)
target_compile_definitions(e2e_tests PRIVATE
  WAVCOM_FILE="${E2E_WAVCOM}" MKWAV_EXE="$<TARGET_FILE:mkwav>")
add_dependencies(e2e_tests mkwav)
if(TARGET wavcom)
  add_dependencies(e2e_tests wavcom)
endif()

gtest_discover_tests(e2e_tests TEST_PREFIX "e2e." DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 120 LABELS e2e RUN_SERIAL TRUE)
