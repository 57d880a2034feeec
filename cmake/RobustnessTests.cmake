# Robustness: the processor under every host condition.
set(velmora_robustness_dir ${PROJECT_SOURCE_DIR}/tests/robustness)

# The processor driven directly over the matrix of rates, block sizes and settings.
add_executable(velmora_robustness_tests
    ${velmora_robustness_dir}/HostMatrixTests.cpp
    ${PROJECT_SOURCE_DIR}/tests/source/support/TestMain.cpp)
target_link_libraries(velmora_robustness_tests PRIVATE velmora_plugin_code velmora_warnings GTest::gtest)
target_compile_options(velmora_robustness_tests PRIVATE -Wno-dangling-pointer)
gtest_discover_tests(velmora_robustness_tests DISCOVERY_TIMEOUT 120 PROPERTIES LABELS robustness)
