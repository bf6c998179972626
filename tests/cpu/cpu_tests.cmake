# WAV.COM's start on older CPUs: the .COM runs in Unicorn's x86 core (found
# with the simulated PC's CPU core) in 16-bit mode, with FLAGS made to
# behave as an 8086's or a 286's.
add_executable(cpu_tests ${CMAKE_CURRENT_LIST_DIR}/test_cpu_check.cpp)
target_link_libraries(cpu_tests PRIVATE PkgConfig::UNICORN GTest::gtest GTest::gtest_main)
target_compile_definitions(cpu_tests PRIVATE WAVCOM_FILE="${WAVCOM_FILE}")
if(TARGET wavcom)
  add_dependencies(cpu_tests wavcom)
  target_compile_definitions(cpu_tests PRIVATE WAVIMAGE_FILE="${CMAKE_BINARY_DIR}/dos/WAV-unpacked.com")
endif()
gtest_discover_tests(cpu_tests DISCOVERY_TIMEOUT 60)
