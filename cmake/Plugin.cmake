# The plug-in: one shared-code target (Velmora, a static library holding the processor and JUCE)
# and one wrapper per format. Everything else links the shared code through velmora_plugin_code.

# JUCE's VST wrapper and VST host include pluginterfaces/vst2.x/*.h from here.
juce_set_vst2_sdk_path(${PROJECT_SOURCE_DIR}/source/vst2)

set(VELMORA_LV2_URI "https://velmora.audio/plugins/velmora")

juce_add_plugin(Velmora
    PRODUCT_NAME "Velmora"
    VERSION ${PROJECT_VERSION}
    COMPANY_NAME "Velmora Audio"
    COMPANY_WEBSITE "https://velmora.audio"
    # JUCE writes this into the LV2 description as the author's foaf:mbox IRI as it stands, so it
    # needs its scheme; a bare address would be resolved against the bundle's path.
    COMPANY_EMAIL "mailto:support@velmora.audio"
    PLUGIN_MANUFACTURER_CODE Vlma
    PLUGIN_CODE Vlmr
    DESCRIPTION "Spline-curve stereo compressor"
    FORMATS VST VST3 LV2 Standalone
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE
    VST2_CATEGORY kPlugCategEffect
    VST3_CATEGORIES Fx Dynamics
    LV2URI ${VELMORA_LV2_URI}
    LV2_SHARED_LIBRARY_NAME Velmora)

# Debian's JUCE ignores LV2URI, which leaves the manifest with a relative IRI.
target_compile_definitions(Velmora PUBLIC JucePlugin_LV2URI="${VELMORA_LV2_URI}")

juce_generate_juce_header(Velmora)

# The editor's background picture, drawn by scripts/make-background.py.
juce_add_binary_data(VelmoraBinaryData
    HEADER_NAME BinaryData.h
    NAMESPACE BinaryData
    SOURCES ${PROJECT_SOURCE_DIR}/resources/background.png)

file(GLOB velmora_sources CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/source/*.cpp
    ${PROJECT_SOURCE_DIR}/source/editor/*.cpp
    ${PROJECT_SOURCE_DIR}/source/shared/*.cpp)
target_sources(Velmora PRIVATE ${velmora_sources})
# The target also compiles JUCE's module sources; the warnings are for ours.
set_source_files_properties(${velmora_sources} PROPERTIES COMPILE_OPTIONS $<TARGET_PROPERTY:velmora_warnings,INTERFACE_COMPILE_OPTIONS>)
target_include_directories(Velmora PUBLIC ${PROJECT_SOURCE_DIR}/source)

target_compile_definitions(Velmora
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_USE_FLAC=1
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_USE_OGGVORBIS=0
        JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

# Modules are linked privately so that their sources are compiled here only.
target_link_libraries(Velmora
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_formats
        juce::juce_dsp
        PkgConfig::VELMORA_CODECS
        juce::juce_recommended_config_flags
    PUBLIC
        VelmoraBinaryData
        velmora_dsp)

# FST marks undocumented fields with #warning.
target_compile_options(Velmora_VST PRIVATE -Wno-cpp)

# Hosts name a VST 2.4 plug-in after its file: Velmora.so, not libVelmora.so.
set_target_properties(Velmora_VST PROPERTIES PREFIX "")

# Link-time optimisation of what ships: the shared code and the formats here, the renderer in
# cmake/Tools.cmake. Each link runs its code generation in parallel (-flto=auto). Anything else
# that links the shared code (benchmarks, tests) then has an optimising link too, also parallel:
# the objects hold no machine code.
option(VELMORA_ENABLE_LTO "Link-time optimisation of the plug-in and the renderer" OFF)
if(VELMORA_ENABLE_LTO)
    include(CheckIPOSupported)
    check_ipo_supported(LANGUAGES CXX)
    set_target_properties(Velmora Velmora_VST Velmora_VST3 Velmora_LV2 Velmora_Standalone
        PROPERTIES INTERPROCEDURAL_OPTIMIZATION ON)
endif()

# Consumers (renderer, tests, benchmarks) get the shared code's headers and definitions, and
# none of JUCE's module sources.
add_library(velmora_plugin_code INTERFACE)
target_link_libraries(velmora_plugin_code INTERFACE Velmora PkgConfig::VELMORA_CODECS Threads::Threads)
target_include_directories(velmora_plugin_code INTERFACE $<TARGET_PROPERTY:Velmora,INCLUDE_DIRECTORIES>)
target_compile_definitions(velmora_plugin_code INTERFACE $<TARGET_PROPERTY:Velmora,COMPILE_DEFINITIONS>)
