# Host tests load the built plug-in binaries the way a DAW does, through JUCE's hosting classes
# (cmake/HostLibrary.cmake).
include(GoogleTest)
file(GLOB velmora_host_test_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/hosting/*.cpp)
# The factory list, a plain table on juce_core, says which presets each format must offer.
add_executable(velmora_host_tests ${velmora_host_test_sources} ${PROJECT_SOURCE_DIR}/tests/source/support/TestMain.cpp
    ${PROJECT_SOURCE_DIR}/source/FactoryPresets.cpp)
target_link_libraries(velmora_host_tests PRIVATE velmora_host_code velmora_test_support velmora_warnings GTest::gtest)
target_include_directories(velmora_host_tests PRIVATE ${PROJECT_SOURCE_DIR}/source)
target_compile_options(velmora_host_tests PRIVATE -Wno-cpp)
# The LV2 entry point's shared facts (source/lv2/Lv2Entry.h); lilv is the one inside the host library.
target_include_directories(velmora_host_tests PRIVATE ${PROJECT_SOURCE_DIR}/source/lv2)
target_compile_definitions(velmora_host_tests
    PRIVATE
        VELMORA_VST3_BINARY_DIR="$<TARGET_FILE_DIR:Velmora_VST3>"
        VELMORA_VST_PATH="$<TARGET_FILE:Velmora_VST>"
        VELMORA_LV2_DIR="$<TARGET_FILE_DIR:Velmora_LV2>"
        VELMORA_LV2_URI="${VELMORA_LV2_URI}"
        VELMORA_VST3_PRESET_DIR="${VELMORA_VST3_PRESET_DIR}")
add_dependencies(velmora_host_tests Velmora_VST3 Velmora_VST Velmora_LV2)
# A home of their own, so that plug-ins installed in ~/.lv2 or ~/.vst3 are not found instead.
set(velmora_host_test_home ${CMAKE_CURRENT_BINARY_DIR}/host-test-home)
file(MAKE_DIRECTORY ${velmora_host_test_home})
gtest_discover_tests(velmora_host_tests DISCOVERY_TIMEOUT 120 PROPERTIES ${velmora_test_properties} LABELS hosting ENVIRONMENT "HOME=${velmora_host_test_home}")
