# WAV.COM on QEMU and in DOSBox-X, through their runner scripts: emu_tests.
# Each test is one emulator run. Most run side by side (label emu): QEMU's,
# and DOSBox-X's whose sound is not heard (output and status). DOSBox-X's
# sound tests run one at a time and, under ./run-tests, in its pass of
# tests with nothing beside them (label emu-dosbox-x, which -L emu matches
# too): its mixer hands out sound by the host's clock, so a host too busy
# to run it in real time loses sound. Started early (COST): each takes
# seconds, where most host tests take a fraction of one.
add_executable(emu_tests ${CMAKE_CURRENT_LIST_DIR}/test_cases.cpp ${CMAKE_CURRENT_LIST_DIR}/test_sound.cpp)
target_link_libraries(emu_tests PRIVATE e2e_sound GTest::gtest GTest::gtest_main)
target_compile_definitions(emu_tests PRIVATE
  WAVCOM_FILE="${WAVCOM_FILE}" MKWAV_EXE="$<TARGET_FILE:mkwav>" SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  CASES_DIR="${CMAKE_SOURCE_DIR}/tests/cases" FIGURES_FILE="${CMAKE_BINARY_DIR}/emu-figures.txt")
add_dependencies(emu_tests mkwav)
if(TARGET wavcom)
  add_dependencies(emu_tests wavcom)
endif()
gtest_discover_tests(emu_tests TEST_PREFIX "emu." TEST_FILTER "*QEMU*:*/EmuRun.*:*/Tiny.*" DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 120 LABELS emu COST 10)
gtest_discover_tests(emu_tests TEST_PREFIX "emu." TEST_FILTER "*DOSBoxX*-*/EmuRun.*:*/Tiny.*" DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 120 LABELS emu-dosbox-x RESOURCE_LOCK dosbox-x)
