include(GoogleTest)

# Properties of every test. Where JUCE's assertions are compiled in (the AddressSanitizer build,
# any Debug build) a failed jassert only prints "JUCE Assertion failure in FILE:LINE" and goes on,
# so the test that printed it fails here.
set(velmora_test_properties FAIL_REGULAR_EXPRESSION "JUCE Assertion failure")

# One test binary per file in the library test folders, so each library can be built and run alone.
function(velmora_add_library_tests folder)
    file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${folder}/*.cpp)
    foreach(source IN LISTS sources)
        get_filename_component(stem ${source} NAME_WE)
        set(target test_${folder}_${stem})
        add_executable(${target} ${source})
        target_link_libraries(${target} PRIVATE velmora_dsp velmora_warnings GTest::gtest GTest::gtest_main Threads::Threads)
        gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ${velmora_test_properties} LABELS ${folder})
    endforeach()
endfunction()

velmora_add_library_tests(bristo)
velmora_add_library_tests(sonra)
velmora_add_library_tests(tarnix)

if(VELMORA_WITH_JUCE)
    include(cmake/PluginTests.cmake)
endif()
