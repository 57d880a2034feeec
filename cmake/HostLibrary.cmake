# The host side of the host tests and of the benchmark that hosts other compressors: its own
# JUCE build (hosting on, no plug-in client), compiled once.
add_library(velmora_host STATIC ${PROJECT_SOURCE_DIR}/tests/hosting/support/HostLibrary.cpp)
target_compile_definitions(velmora_host
    PUBLIC
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_VST=1
        JUCE_PLUGINHOST_LV2=1
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_DISPLAY_SPLASH_SCREEN=0)
target_include_directories(velmora_host PUBLIC ${PROJECT_SOURCE_DIR}/source/vst2)
target_compile_options(velmora_host PRIVATE -Wno-cpp)
target_link_libraries(velmora_host
    PRIVATE
        juce::juce_audio_processors
        juce::juce_recommended_config_flags)

add_library(velmora_host_code INTERFACE)
target_link_libraries(velmora_host_code INTERFACE velmora_host PkgConfig::VELMORA_CODECS Threads::Threads)
target_include_directories(velmora_host_code INTERFACE $<TARGET_PROPERTY:velmora_host,INCLUDE_DIRECTORIES>)
target_compile_definitions(velmora_host_code INTERFACE $<TARGET_PROPERTY:velmora_host,COMPILE_DEFINITIONS>)

