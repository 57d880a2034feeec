# Robustness: the processor under every host condition, no allocation on the audio thread, and
# the same conditions through the built plug-in binaries.
include(GoogleTest)
set(velmora_robustness_dir ${PROJECT_SOURCE_DIR}/tests/robustness)

# The processor driven directly over the matrix of rates, block sizes and settings.
add_executable(velmora_robustness_tests
    ${velmora_robustness_dir}/HostMatrixTests.cpp
    ${PROJECT_SOURCE_DIR}/tests/source/support/TestMain.cpp)
target_link_libraries(velmora_robustness_tests PRIVATE velmora_plugin_code velmora_test_support velmora_warnings GTest::gtest)
gtest_discover_tests(velmora_robustness_tests DISCOVERY_TIMEOUT 120 PROPERTIES ${velmora_test_properties} LABELS robustness)

# Replaces the global allocation functions, so it is a binary of its own. Exported symbols give
# the reported call stacks their function names.
add_executable(velmora_allocation_tests
    ${velmora_robustness_dir}/AllocationTests.cpp
    ${velmora_robustness_dir}/support/CountingAllocator.cpp
    ${PROJECT_SOURCE_DIR}/tests/source/support/TestMain.cpp)
target_link_libraries(velmora_allocation_tests PRIVATE velmora_plugin_code velmora_test_support velmora_warnings GTest::gtest)
set_target_properties(velmora_allocation_tests PROPERTIES ENABLE_EXPORTS ON)
gtest_discover_tests(velmora_allocation_tests DISCOVERY_TIMEOUT 120 PROPERTIES ${velmora_test_properties} LABELS robustness)

# A subset of the matrix through the built VST3 and VST 2.4 binaries, loaded as a DAW does.
add_executable(velmora_robustness_host_tests
    ${velmora_robustness_dir}/HostedMatrixTests.cpp
    ${PROJECT_SOURCE_DIR}/tests/source/support/TestMain.cpp)
target_link_libraries(velmora_robustness_host_tests PRIVATE velmora_host_code velmora_test_support velmora_warnings GTest::gtest)
target_compile_options(velmora_robustness_host_tests PRIVATE -Wno-cpp)
target_compile_definitions(velmora_robustness_host_tests
    PRIVATE
        VELMORA_VST3_BINARY_DIR="$<TARGET_FILE_DIR:Velmora_VST3>"
        VELMORA_VST_PATH="$<TARGET_FILE:Velmora_VST>")
add_dependencies(velmora_robustness_host_tests Velmora_VST3 Velmora_VST)
# Its own home, so that no installed copy of the plug-in is picked up instead.
set(velmora_robustness_host_home ${CMAKE_CURRENT_BINARY_DIR}/robustness-host-home)
file(MAKE_DIRECTORY ${velmora_robustness_host_home})
gtest_discover_tests(velmora_robustness_host_tests DISCOVERY_TIMEOUT 120 PROPERTIES ${velmora_test_properties} LABELS robustness ENVIRONMENT "HOME=${velmora_robustness_host_home}")
