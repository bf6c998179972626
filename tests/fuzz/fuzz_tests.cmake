# The fuzzers (clang's libFuzzer, in the sanitized build): of whole runs,
# with its seeds from the case tables, and of the chips at their ports.
# "fuzz.short" and "fuzz_ports.short" play a fixed number of inputs from a
# fixed seed; docs/tests.md says how to run them for hours.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  return()
endif()

add_executable(fuzz_seeds ${CMAKE_CURRENT_LIST_DIR}/fuzz_seeds.cpp)

add_executable(fuzz_player ${CMAKE_CURRENT_LIST_DIR}/fuzz_player.cpp)
target_link_libraries(fuzz_player PRIVATE wavprog pcsim)
target_include_directories(fuzz_player PRIVATE ${CMAKE_SOURCE_DIR}/platform/sim)
# WAV.COM's image as it runs once unpacked (the DOS build keeps it beside
# the packed file): the fuzzer tries the program, and unpacking it again for
# each input would take most of its time (the unpacker is run by the
# whole-program cases on WAV.COM itself).
get_filename_component(WAVCOM_DIR "${WAVCOM_FILE}" DIRECTORY)
target_compile_definitions(fuzz_player PRIVATE WAVCOM_FILE="${WAVCOM_DIR}/dos/WAV-unpacked.com")
target_link_options(fuzz_player PRIVATE -fsanitize=fuzzer)

add_executable(fuzz_port_seeds ${CMAKE_CURRENT_LIST_DIR}/fuzz_port_seeds.cpp)

add_executable(fuzz_ports ${CMAKE_CURRENT_LIST_DIR}/fuzz_ports.cpp)
target_link_libraries(fuzz_ports PRIVATE pcsim)
target_include_directories(fuzz_ports PRIVATE ${CMAKE_SOURCE_DIR}/platform/sim)
target_link_options(fuzz_ports PRIVATE -fsanitize=fuzzer)

set(FUZZ_DIR ${CMAKE_BINARY_DIR}/fuzz)
set(FUZZ_RUNS 6000)
add_test(NAME fuzz.short
  COMMAND sh -c "rm -rf corpus seeds && mkdir -p corpus seeds \
    && '$<TARGET_FILE:fuzz_seeds>' '${CMAKE_SOURCE_DIR}/tests/cases' '$<TARGET_FILE:mkwav>' seeds \
    && '$<TARGET_FILE:fuzz_player>' -runs=${FUZZ_RUNS} -seed=1 -max_len=8192 -print_final_stats=1 corpus seeds"
  WORKING_DIRECTORY ${FUZZ_DIR})
set(FUZZ_PORT_RUNS 10000)
add_test(NAME fuzz_ports.short
  COMMAND sh -c "rm -rf port-corpus port-seeds && mkdir -p port-corpus port-seeds \
    && '$<TARGET_FILE:fuzz_port_seeds>' port-seeds \
    && '$<TARGET_FILE:fuzz_ports>' -runs=${FUZZ_PORT_RUNS} -seed=1 -max_len=1024 -print_final_stats=1 port-corpus port-seeds"
  WORKING_DIRECTORY ${FUZZ_DIR})
file(MAKE_DIRECTORY ${FUZZ_DIR})

# Of .COM images on the CPU core: seeded with WAV.COM, its unpacked image
# and the small hostile programs of tests/common/hostile_programs.h.
add_executable(fuzz_core_seeds ${CMAKE_CURRENT_LIST_DIR}/fuzz_core_seeds.cpp)
add_executable(fuzz_core ${CMAKE_CURRENT_LIST_DIR}/fuzz_core.cpp)
target_link_libraries(fuzz_core PRIVATE pcsim)
target_include_directories(fuzz_core PRIVATE ${CMAKE_SOURCE_DIR}/platform/sim)
target_link_options(fuzz_core PRIVATE -fsanitize=fuzzer)
set(FUZZ_CORE_RUNS 300)
add_test(NAME fuzz_core.short
  COMMAND sh -c "rm -rf core-corpus core-seeds && mkdir -p core-corpus core-seeds \
    && '$<TARGET_FILE:fuzz_core_seeds>' core-seeds '${WAVCOM_FILE}' '${WAVCOM_DIR}/dos/WAV-unpacked.com' \
    && '$<TARGET_FILE:fuzz_core>' -runs=${FUZZ_CORE_RUNS} -seed=1 -max_len=65281 -rss_limit_mb=600 -timeout=20 \
       -print_final_stats=1 core-corpus core-seeds"
  WORKING_DIRECTORY ${FUZZ_DIR})

# The short runs are the sanitized suite's longest tests (fuzz.short 50 to
# 190 s, most host tests under a second): started first, the longest first
# (COST), the suite takes about as long as fuzz.short alone.
set_tests_properties(fuzz.short PROPERTIES COST 300)
set_tests_properties(fuzz_ports.short PROPERTIES COST 200)
set_tests_properties(fuzz_core.short PROPERTIES COST 100)
