# The stress, lifecycle and fuzz-regression tests belong to the normal test suite.
if(VELMORA_WITH_JUCE AND VELMORA_BUILD_TESTS)
    include(cmake/StressTests.cmake)
endif()

# The libFuzzer target: arbitrary bytes as a saved state, then a block in each precision. It is
# built only in a clang build configured with VELMORA_FUZZ=ON (see cmake/Sanitizers.cmake and
# scripts/sanitize fuzz).
if(VELMORA_FUZZ AND VELMORA_WITH_JUCE)
    add_executable(velmora_state_fuzzer ${PROJECT_SOURCE_DIR}/tests/fuzz/StateFuzzer.cpp)
    target_include_directories(velmora_state_fuzzer PRIVATE ${PROJECT_SOURCE_DIR}/tests/fuzz)
    target_link_libraries(velmora_state_fuzzer PRIVATE velmora_plugin_code velmora_warnings)
    target_compile_options(velmora_state_fuzzer PRIVATE -fsanitize=fuzzer)
    # With the shared sanitizer runtime, -fsanitize=fuzzer puts libstdc++ ahead of it in the
    # loader's list, which AddressSanitizer refuses; this executable loads no plug-in binary, so
    # the runtime is linked into it.
    target_link_options(velmora_state_fuzzer PRIVATE -fsanitize=fuzzer -static-libsan)
endif()
