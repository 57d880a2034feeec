# Tests of the plug-in code: one binary linking the shared code, so JUCE is compiled once.
include(GoogleTest)

file(GLOB velmora_test_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/source/*.cpp)
add_executable(velmora_tests ${velmora_test_sources} ${PROJECT_SOURCE_DIR}/tests/source/support/TestMain.cpp)
target_link_libraries(velmora_tests PRIVATE velmora_plugin_code velmora_test_support velmora_warnings GTest::gtest)
# Saved states of older builds, which preset files may be too.
target_compile_definitions(velmora_tests PRIVATE VELMORA_FUZZ_DIR="${PROJECT_SOURCE_DIR}/tests/fuzz")
# The attachments hand values from any thread to the message thread, the meter source hands
# every block's record from the audio thread to a reader, the current preset is marked modified
# from any thread, and a host's state restore clears the undo history from its own thread: their
# tests also run under ThreadSanitizer (label "tsan", scripts/sanitize thread).
set(velmora_threaded_tests "AttachmentTest.*:AttachmentGestures.*:OversamplingRebuildTest.*:Meters.*:MeterSpans.*:CurrentPresetThreads.*:StateHistoryTest.*")
gtest_discover_tests(velmora_tests DISCOVERY_TIMEOUT 120 TEST_FILTER ${velmora_threaded_tests} TEST_LIST velmora_threaded_tests PROPERTIES ${velmora_test_properties})
velmora_label_tests(velmora_threaded_tests plugin tsan)
gtest_discover_tests(velmora_tests DISCOVERY_TIMEOUT 120 TEST_FILTER -${velmora_threaded_tests} PROPERTIES ${velmora_test_properties} LABELS plugin)

# Editor tests paint components headless and write a PNG of what they drew when they fail.
file(GLOB velmora_editor_test_sources CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/tests/editor/*.cpp
    ${PROJECT_SOURCE_DIR}/tests/editor/support/*.cpp)
add_executable(velmora_editor_tests ${velmora_editor_test_sources} ${PROJECT_SOURCE_DIR}/tests/source/support/TestMain.cpp)
target_include_directories(velmora_editor_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/editor)
target_link_libraries(velmora_editor_tests PRIVATE velmora_plugin_code velmora_test_support velmora_warnings GTest::gtest)
target_compile_definitions(velmora_editor_tests PRIVATE VELMORA_SNAPSHOT_DIR="${CMAKE_CURRENT_BINARY_DIR}/snapshots")
# The hand-over of parameter changes to the message thread also runs under ThreadSanitizer.
set(velmora_threaded_editor_tests "MessageThreadHandOver.*:*HandOver*:SimpleLookAndFeelInstall.*")
gtest_discover_tests(velmora_editor_tests DISCOVERY_TIMEOUT 120 TEST_FILTER ${velmora_threaded_editor_tests} TEST_LIST velmora_threaded_editor_tests PROPERTIES ${velmora_test_properties})
velmora_label_tests(velmora_threaded_editor_tests editor tsan)
gtest_discover_tests(velmora_editor_tests DISCOVERY_TIMEOUT 120 TEST_FILTER -${velmora_threaded_editor_tests} PROPERTIES ${velmora_test_properties} LABELS editor)

# Tests of the command-line tools, which run the built executables.
file(GLOB velmora_tool_test_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/tools/*.cpp)
if(velmora_tool_test_sources)
    # The tools' units with no process of their own to run are tested directly.
    add_executable(velmora_tool_tests ${velmora_tool_test_sources} ${PROJECT_SOURCE_DIR}/tests/source/support/TestMain.cpp
        ${PROJECT_SOURCE_DIR}/tools/FloatWavWriter.cpp)
    target_include_directories(velmora_tool_tests PRIVATE ${PROJECT_SOURCE_DIR}/tools)
    target_link_libraries(velmora_tool_tests PRIVATE velmora_plugin_code velmora_test_support velmora_warnings GTest::gtest)
    target_compile_definitions(velmora_tool_tests
        PRIVATE
            VELMORA_RENDER_PATH="$<TARGET_FILE:velmora-render>"
            VELMORA_SNAPSHOT_PATH="$<TARGET_FILE:velmora-snapshot>"
            VELMORA_PRESETS_PATH="$<TARGET_FILE:velmora-presets>")
    add_dependencies(velmora_tool_tests velmora-render velmora-snapshot velmora-presets)
    gtest_discover_tests(velmora_tool_tests DISCOVERY_TIMEOUT 120 PROPERTIES ${velmora_test_properties} LABELS tools)
endif()
