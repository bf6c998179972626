# build/wav plays in real time through SDL's disk driver, and the file the
# driver writes is compared with the capture. Labelled realtime: DOSBox's
# recordings run alone, so these never run beside them.
add_executable(device_tests ${CMAKE_CURRENT_LIST_DIR}/test_device.cpp)
target_link_libraries(device_tests PRIVATE GTest::gtest GTest::gtest_main)
target_compile_definitions(device_tests PRIVATE
  WAV_EXE="$<TARGET_FILE:wav>" MKWAV_EXE="$<TARGET_FILE:mkwav>" WAVCOM_FILE="${WAVCOM_FILE}")
add_dependencies(device_tests wav mkwav)
if(TARGET wavcom)
  add_dependencies(device_tests wavcom)
endif()
gtest_discover_tests(device_tests TEST_PREFIX "device." DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 60 LABELS realtime)
