# The command-line tools, which drive the processor as a host does: the offline renderer (audio
# files to a float WAV file) and velmora-snapshot (the plug-in window to a PNG file). They share
# reading inputs, applying settings and writing destinations.
set(velmora_tool_sources
    ${PROJECT_SOURCE_DIR}/tools/RenderOptions.cpp
    ${PROJECT_SOURCE_DIR}/tools/ParameterSettings.cpp
    ${PROJECT_SOURCE_DIR}/tools/OfflineRenderer.cpp
    ${PROJECT_SOURCE_DIR}/tools/DemoSignal.cpp
    ${PROJECT_SOURCE_DIR}/tools/AudioFileLayout.cpp
    ${PROJECT_SOURCE_DIR}/tools/FlacFrameCount.cpp
    ${PROJECT_SOURCE_DIR}/tools/Float64WavReader.cpp
    ${PROJECT_SOURCE_DIR}/tools/FloatWavWriter.cpp
    ${PROJECT_SOURCE_DIR}/tools/DescriptorOutputStream.cpp
    ${PROJECT_SOURCE_DIR}/tools/OutputTarget.cpp
    ${PROJECT_SOURCE_DIR}/tools/ToolFiles.cpp)

add_executable(velmora-render ${PROJECT_SOURCE_DIR}/tools/Render.cpp ${velmora_tool_sources})
add_executable(velmora-snapshot ${PROJECT_SOURCE_DIR}/tools/Snapshot.cpp ${PROJECT_SOURCE_DIR}/tools/SnapshotOptions.cpp ${velmora_tool_sources})

# Writes the factory presets as LV2 and VST3 preset files when those formats are built.
add_executable(velmora-presets ${PROJECT_SOURCE_DIR}/tools/Presets.cpp ${velmora_tool_sources})
add_dependencies(Velmora_LV2 velmora-presets)
add_dependencies(Velmora_VST3 velmora-presets)

# They ship, so they are optimised at link time whenever the plug-in is.
get_target_property(velmora_lto Velmora INTERPROCEDURAL_OPTIMIZATION)

foreach(tool velmora-render velmora-snapshot velmora-presets)
    target_link_libraries(${tool} PRIVATE velmora_plugin_code velmora_warnings)
    set_target_properties(${tool} PROPERTIES INTERPROCEDURAL_OPTIMIZATION ${velmora_lto})
endforeach()

include(GNUInstallDirs)
install(TARGETS velmora-render velmora-snapshot RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
