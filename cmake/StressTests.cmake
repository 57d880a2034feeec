# Robustness tests of the processor as a whole: concurrent automation, state restores and
# engine rebuilds; create, prepare, release and editor cycles; regressions found by fuzzing
# the saved state. One binary, so JUCE's shared code is linked once.
include(GoogleTest)
file(GLOB velmora_stress_test_sources CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/tests/stress/*.cpp
    ${PROJECT_SOURCE_DIR}/tests/lifecycle/*.cpp
    ${PROJECT_SOURCE_DIR}/tests/fuzz/*Tests.cpp)

add_executable(velmora_stress_tests ${velmora_stress_test_sources} ${PROJECT_SOURCE_DIR}/tests/source/support/TestMain.cpp)
target_include_directories(velmora_stress_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/fuzz)
target_link_libraries(velmora_stress_tests PRIVATE velmora_plugin_code velmora_test_support velmora_warnings GTest::gtest)
# Seed corpus and crash inputs, replayed by the fuzz regression tests.
target_compile_definitions(velmora_stress_tests PRIVATE VELMORA_FUZZ_DIR="${PROJECT_SOURCE_DIR}/tests/fuzz")
# A hang fails its test after two minutes instead of holding up the suite. All of them also run
# under ThreadSanitizer (label "tsan", scripts/sanitize thread).
gtest_discover_tests(velmora_stress_tests DISCOVERY_TIMEOUT 120 TEST_LIST velmora_stress_tests PROPERTIES ${velmora_test_properties} TIMEOUT 120)
velmora_label_tests(velmora_stress_tests stress tsan)

# Writes the fuzzer's seed corpus (real saved states) into the folder given as its argument.
add_executable(velmora_fuzz_corpus EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/tests/fuzz/MakeCorpus.cpp)
target_include_directories(velmora_fuzz_corpus PRIVATE ${PROJECT_SOURCE_DIR}/tests/fuzz)
target_link_libraries(velmora_fuzz_corpus PRIVATE velmora_plugin_code velmora_test_support velmora_warnings)
