# Tests of the DSP libraries: one test binary per file in the library test folders, so each
# library can be built and run alone.
include(GoogleTest)

# Properties of every test. Where JUCE's assertions are compiled in (the AddressSanitizer build,
# any Debug build) a failed jassert only prints "JUCE Assertion failure in FILE:LINE" and goes on,
# so the test that printed it fails here.
set(velmora_test_properties FAIL_REGULAR_EXPRESSION "JUCE Assertion failure")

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

# gtest_discover_tests gives its tests one label at most; this gives the tests that it lists in
# the variable named by list_variable (its TEST_LIST) all of the labels that follow, once CTest
# has read them.
function(velmora_label_tests list_variable)
    set(file ${CMAKE_CURRENT_BINARY_DIR}/${list_variable}_labels.cmake)
    file(WRITE ${file} "foreach(test IN LISTS ${list_variable})\n    set_tests_properties(\${test} PROPERTIES LABELS \"${ARGN}\")\nendforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()
