# WAV.COM's start on older CPUs: the .COM runs in Unicorn's x86 core in
# 16-bit mode with FLAGS made to behave as an 8086's or a 286's.
find_path(CPU_TESTS_UNICORN_INCLUDE unicorn/unicorn.h)
find_library(CPU_TESTS_UNICORN_LIBRARY unicorn)
if(NOT CPU_TESTS_UNICORN_INCLUDE OR NOT CPU_TESTS_UNICORN_LIBRARY)
  message(STATUS "cpu_tests are not built: Unicorn is missing (scripts/install-deps installs libunicorn-dev)")
  return()
endif()

add_executable(cpu_tests ${CMAKE_CURRENT_LIST_DIR}/test_cpu_check.cpp)
target_include_directories(cpu_tests PRIVATE ${CPU_TESTS_UNICORN_INCLUDE})
target_link_libraries(cpu_tests PRIVATE ${CPU_TESTS_UNICORN_LIBRARY} GTest::gtest GTest::gtest_main)
target_compile_definitions(cpu_tests PRIVATE WAVCOM_FILE="${WAVCOM_FILE}")
if(TARGET wavcom)
  add_dependencies(cpu_tests wavcom)
  target_compile_definitions(cpu_tests PRIVATE WAVIMAGE_FILE="${CMAKE_BINARY_DIR}/dos/WAV-unpacked.com")
endif()
gtest_discover_tests(cpu_tests DISCOVERY_TIMEOUT 60)
