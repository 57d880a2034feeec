# Robustness: the processor under every host condition, and no allocation on the audio thread.
set(velmora_robustness_dir ${PROJECT_SOURCE_DIR}/tests/robustness)

# The processor driven directly over the matrix of rates, block sizes and settings.
add_executable(velmora_robustness_tests
    ${velmora_robustness_dir}/HostMatrixTests.cpp
    ${PROJECT_SOURCE_DIR}/tests/source/support/TestMain.cpp)
target_link_libraries(velmora_robustness_tests PRIVATE velmora_plugin_code velmora_warnings GTest::gtest)
target_compile_options(velmora_robustness_tests PRIVATE -Wno-dangling-pointer)
gtest_discover_tests(velmora_robustness_tests DISCOVERY_TIMEOUT 120 PROPERTIES LABELS robustness)

# Replaces the global allocation functions, so it is a binary of its own. Exported symbols give
# the reported call stacks their function names.
add_executable(velmora_allocation_tests
    ${velmora_robustness_dir}/AllocationTests.cpp
    ${velmora_robustness_dir}/support/CountingAllocator.cpp
    ${PROJECT_SOURCE_DIR}/tests/source/support/TestMain.cpp)
target_link_libraries(velmora_allocation_tests PRIVATE velmora_plugin_code velmora_warnings GTest::gtest)
target_compile_options(velmora_allocation_tests PRIVATE -Wno-dangling-pointer)
set_target_properties(velmora_allocation_tests PROPERTIES ENABLE_EXPORTS ON)
gtest_discover_tests(velmora_allocation_tests DISCOVERY_TIMEOUT 120 PROPERTIES LABELS robustness)
