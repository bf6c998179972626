# WAV.COM and the DOS runtime, run in DOSBox: dos_tests. The program runs
# once for all selected cases (DOSBox starts slowly), so CTest runs the
# whole binary as one test; its output lists every case.
if(NOT RTCHECK_FILE)
  set(RTCHECK_FILE "${CMAKE_BINARY_DIR}/dos/RTCHECK.COM")
endif()

# Every tests/dos/test_*.cpp is a suite of dos_tests.
file(GLOB DOS_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_*.cpp)
add_executable(dos_tests ${DOS_TEST_SOURCES})
target_link_libraries(dos_tests PRIVATE dosbox_session GTest::gtest GTest::gtest_main)
target_compile_definitions(dos_tests PRIVATE
  WAVCOM_FILE="${WAVCOM_FILE}" RTCHECK_FILE="${RTCHECK_FILE}"
  MKWAV_EXE="$<TARGET_FILE:mkwav>" WAV_EXE="$<TARGET_FILE:wav>" CASES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/cases"
  SOURCE_DIR="${CMAKE_SOURCE_DIR}")
# test_scripts.cpp runs scripts/dosbox-run, which runs dosbox-run;
# test_program_memory.cpp runs build/wav beside DOSBox.
add_dependencies(dos_tests mkwav wav dosbox-run)
foreach(com wavcom rtcheck)
  if(TARGET ${com})
    add_dependencies(dos_tests ${com})
  endif()
endforeach()

add_test(NAME dos_tests COMMAND dos_tests --gtest_color=no)
# Not beside another DOSBox suite: those that record sound run in real time.
# Started first (COST): at some 45 s it is the longest test of its pass.
set_tests_properties(dos_tests PROPERTIES TIMEOUT 400 LABELS dos RESOURCE_LOCK dosbox COST 100)
