# The fuzzer of whole runs (clang's libFuzzer, in the sanitized build) and
# its seeds from the case tables. "fuzz.short" plays a fixed number of
# inputs from a fixed seed; README says how to run it for hours.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  return()
endif()

add_executable(fuzz_seeds ${CMAKE_CURRENT_LIST_DIR}/fuzz_seeds.cpp)

add_executable(fuzz_player ${CMAKE_CURRENT_LIST_DIR}/fuzz_player.cpp)
target_link_libraries(fuzz_player PRIVATE wavprog pcsim)
target_include_directories(fuzz_player PRIVATE ${CMAKE_SOURCE_DIR}/platform/sim)
target_compile_definitions(fuzz_player PRIVATE WAVCOM_FILE="${WAVCOM_FILE}")
target_link_options(fuzz_player PRIVATE -fsanitize=fuzzer)

set(FUZZ_DIR ${CMAKE_BINARY_DIR}/fuzz)
set(FUZZ_RUNS 6000)
add_test(NAME fuzz.short
  COMMAND sh -c "rm -rf corpus seeds && mkdir -p corpus seeds \
    && '$<TARGET_FILE:fuzz_seeds>' '${CMAKE_SOURCE_DIR}/tests/cases' '$<TARGET_FILE:mkwav>' seeds \
    && '$<TARGET_FILE:fuzz_player>' -runs=${FUZZ_RUNS} -seed=1 -max_len=8192 -print_final_stats=1 corpus seeds"
  WORKING_DIRECTORY ${FUZZ_DIR})
file(MAKE_DIRECTORY ${FUZZ_DIR})
