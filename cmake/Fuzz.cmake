# libFuzzer on the saved state, in a clang build configured with VELMORA_FUZZ=ON (and, as
# scripts/sanitize fuzz does, VELMORA_SANITIZER=address). The regression tests that replay its
# findings are ordinary tests (cmake/StressTests.cmake).
option(VELMORA_FUZZ "Build the libFuzzer targets (needs clang; use with VELMORA_SANITIZER=address)" OFF)

if(VELMORA_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "VELMORA_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++), not ${CMAKE_CXX_COMPILER_ID}")
    endif()

    # Coverage feedback from JUCE and the plug-in, not only from the fuzz target's own file; this
    # file is read before any target is made.
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# The target: arbitrary bytes as a saved state, then a block in each precision.
if(VELMORA_FUZZ AND VELMORA_WITH_JUCE)
    add_executable(velmora_state_fuzzer ${PROJECT_SOURCE_DIR}/tests/fuzz/StateFuzzer.cpp)
    target_include_directories(velmora_state_fuzzer PRIVATE ${PROJECT_SOURCE_DIR}/tests/fuzz)
    target_link_libraries(velmora_state_fuzzer PRIVATE velmora_plugin_code velmora_test_support velmora_warnings)
    target_compile_options(velmora_state_fuzzer PRIVATE -fsanitize=fuzzer)
    # With the shared sanitizer runtime, -fsanitize=fuzzer puts libstdc++ ahead of it in the
    # loader's list, which AddressSanitizer refuses; this executable loads no plug-in binary, so
    # the runtime is linked into it.
    target_link_options(velmora_state_fuzzer PRIVATE -fsanitize=fuzzer -static-libsan)
endif()
