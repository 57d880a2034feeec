include(GoogleTest)

# One test binary per file in the library test folders, so each library can be built and run alone.
function(velmora_add_library_tests folder)
    file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${folder}/*.cpp)
    foreach(source IN LISTS sources)
        get_filename_component(stem ${source} NAME_WE)
        set(target test_${folder}_${stem})
        add_executable(${target} ${source})
        target_link_libraries(${target} PRIVATE velmora_dsp velmora_warnings GTest::gtest GTest::gtest_main Threads::Threads)
        gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${folder})
    endforeach()
endfunction()

velmora_add_library_tests(bristo)
velmora_add_library_tests(sonra)
velmora_add_library_tests(tarnix)

if(VELMORA_WITH_JUCE)
    include(cmake/PluginTests.cmake)
endif()
