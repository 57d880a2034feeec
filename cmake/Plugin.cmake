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

# Entry points of our own in front of JUCE's, for host habits that JUCE's wrappers do not
# handle: JUCE's entry function is renamed in its format's target and ours takes its name.
target_sources(Velmora_VST PRIVATE ${PROJECT_SOURCE_DIR}/source/vst2/Vst2Entry.cpp)
target_compile_definitions(Velmora_VST PRIVATE VSTPluginMain=juceVstPluginMain)
target_sources(Velmora_LV2 PRIVATE ${PROJECT_SOURCE_DIR}/source/lv2/Lv2Entry.cpp)
target_compile_definitions(Velmora_LV2 PRIVATE lv2_descriptor=juceLv2Descriptor)
set_source_files_properties(${PROJECT_SOURCE_DIR}/source/vst2/Vst2Entry.cpp ${PROJECT_SOURCE_DIR}/source/lv2/Lv2Entry.cpp
    PROPERTIES COMPILE_OPTIONS $<TARGET_PROPERTY:velmora_warnings,INTERFACE_COMPILE_OPTIONS>)

# The LV2 bundle's Turtle, as JUCE's manifest helper writes it after each link, is then finished
# by our own script (atom ports optional, plain scale points, no unnamed preset, the factory
# presets that velmora-presets writes; cmake/Tools.cmake).
add_custom_command(TARGET Velmora_LV2 POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DBUNDLE=$<TARGET_FILE_DIR:Velmora_LV2> -DPRESET_TOOL=$<TARGET_FILE:velmora-presets>
        -P ${PROJECT_SOURCE_DIR}/cmake/FinishLv2Bundle.cmake
    VERBATIM)

# The factory presets as VST3 preset files, beside the bundle; scripts/build installs them.
set(VELMORA_VST3_PRESET_DIR ${CMAKE_BINARY_DIR}/Velmora_artefacts/$<CONFIG>/VST3/Presets)
add_custom_command(TARGET Velmora_VST3 POST_BUILD
    COMMAND $<TARGET_FILE:velmora-presets> vst3 ${VELMORA_VST3_PRESET_DIR}
    VERBATIM)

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
