# The offline renderer: drives the processor as a host does, from audio files to a float WAV file.
add_executable(velmora-render
    ${PROJECT_SOURCE_DIR}/tools/Render.cpp
    ${PROJECT_SOURCE_DIR}/tools/RenderOptions.cpp
    ${PROJECT_SOURCE_DIR}/tools/ParameterSettings.cpp
    ${PROJECT_SOURCE_DIR}/tools/OfflineRenderer.cpp
    ${PROJECT_SOURCE_DIR}/tools/DemoSignal.cpp
    ${PROJECT_SOURCE_DIR}/tools/AudioFileLayout.cpp
    ${PROJECT_SOURCE_DIR}/tools/Float64WavReader.cpp
    ${PROJECT_SOURCE_DIR}/tools/FloatWavWriter.cpp
    ${PROJECT_SOURCE_DIR}/tools/DescriptorOutputStream.cpp
    ${PROJECT_SOURCE_DIR}/tools/OutputTarget.cpp
    ${PROJECT_SOURCE_DIR}/tools/ToolFiles.cpp)
target_link_libraries(velmora-render PRIVATE velmora_plugin_code velmora_warnings)
# GCC 12 reports a false dangling pointer inside JUCE's listener lists.
target_compile_options(velmora-render PRIVATE -Wno-dangling-pointer)

# Draws the plug-in window off-screen into a PNG file, with the renderer's inputs and checks.
add_executable(velmora-snapshot
    ${PROJECT_SOURCE_DIR}/tools/Snapshot.cpp
    ${PROJECT_SOURCE_DIR}/tools/SnapshotOptions.cpp
    ${PROJECT_SOURCE_DIR}/tools/RenderOptions.cpp
    ${PROJECT_SOURCE_DIR}/tools/ParameterSettings.cpp
    ${PROJECT_SOURCE_DIR}/tools/OfflineRenderer.cpp
    ${PROJECT_SOURCE_DIR}/tools/DemoSignal.cpp
    ${PROJECT_SOURCE_DIR}/tools/AudioFileLayout.cpp
    ${PROJECT_SOURCE_DIR}/tools/Float64WavReader.cpp
    ${PROJECT_SOURCE_DIR}/tools/FloatWavWriter.cpp
    ${PROJECT_SOURCE_DIR}/tools/DescriptorOutputStream.cpp
    ${PROJECT_SOURCE_DIR}/tools/OutputTarget.cpp
    ${PROJECT_SOURCE_DIR}/tools/ToolFiles.cpp)
target_link_libraries(velmora-snapshot PRIVATE velmora_plugin_code velmora_warnings)
target_compile_options(velmora-snapshot PRIVATE -Wno-dangling-pointer)

include(GNUInstallDirs)
install(TARGETS velmora-render velmora-snapshot RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
