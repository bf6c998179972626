# Checks of the tree itself: the Markdown pages' links and paths resolve,
# and the C++ sources are formatted as .clang-format says.
add_executable(tree_tests ${CMAKE_CURRENT_LIST_DIR}/test_doc_links.cpp ${CMAKE_CURRENT_LIST_DIR}/doc_links.cpp)
target_link_libraries(tree_tests PRIVATE GTest::gtest GTest::gtest_main)
target_compile_definitions(tree_tests PRIVATE SOURCE_DIR="${CMAKE_SOURCE_DIR}")
gtest_discover_tests(tree_tests DISCOVERY_TIMEOUT 60)
add_test(NAME format COMMAND ${CMAKE_SOURCE_DIR}/scripts/format --check)
