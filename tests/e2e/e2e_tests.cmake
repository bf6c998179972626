# WAV.COM played in DOSBox and recorded: e2e_tests. Each test is one DOSBox
# session that runs in real time and records what DOSBox plays; a busy
# host makes DOSBox fall behind the wall clock, which bends the timer
# engine's sound, so CTest runs these tests alone.
add_executable(e2e_tests ${CMAKE_CURRENT_LIST_DIR}/test_e2e.cpp)
target_link_libraries(e2e_tests PRIVATE dosbox_session e2e_sound GTest::gtest GTest::gtest_main)
target_compile_definitions(e2e_tests PRIVATE
  WAVCOM_FILE="${WAVCOM_FILE}" MKWAV_EXE="$<TARGET_FILE:mkwav>"
  FIGURES_FILE="${CMAKE_BINARY_DIR}/e2e-figures.txt")
add_dependencies(e2e_tests mkwav)
if(TARGET wavcom)
  add_dependencies(e2e_tests wavcom)
endif()

gtest_discover_tests(e2e_tests TEST_PREFIX "e2e." DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 120 LABELS e2e RUN_SERIAL TRUE)
