# One benchmark binary per file in bench/; run them from the build folder (bench_*). In a build
# with tests each is also a test (label "benchmark") that runs every case once, so that none of
# them stops building or running unnoticed; its figures mean nothing.
file(GLOB velmora_bench_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/bench/*.cpp)
foreach(source IN LISTS velmora_bench_sources)
    get_filename_component(stem ${source} NAME_WE)
    set(target bench_${stem})
    add_executable(${target} ${source})
    target_link_libraries(${target} PRIVATE velmora_dsp velmora_warnings benchmark::benchmark Threads::Threads)
    # Benchmarks of the plug-in and its editor link the plug-in code and run on JUCE's message
    # thread.
    if(NOT stem MATCHES "^(Plugin|Editor)")
        target_link_libraries(${target} PRIVATE benchmark::benchmark_main)
    else()
        if(VELMORA_WITH_JUCE)
            target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/bench/support/PluginBenchmarkMain.cpp)
            target_link_libraries(${target} PRIVATE velmora_plugin_code velmora_test_support)
        else()
            set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
            continue()
        endif()
    endif()
    add_test(NAME ${target} COMMAND ${target} --benchmark_min_time=0 --benchmark_repetitions=1)
    set_tests_properties(${target} PROPERTIES LABELS benchmark)
endforeach()
