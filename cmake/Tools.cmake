# The offline renderer: drives the processor as a host does, from audio files to a float WAV file.
add_executable(velmora-render
    ${PROJECT_SOURCE_DIR}/tools/Render.cpp
    ${PROJECT_SOURCE_DIR}/tools/RenderOptions.cpp
    ${PROJECT_SOURCE_DIR}/tools/ParameterSettings.cpp
    ${PROJECT_SOURCE_DIR}/tools/OfflineRenderer.cpp
    ${PROJECT_SOURCE_DIR}/tools/DemoSignal.cpp)
target_link_libraries(velmora-render PRIVATE velmora_plugin_code velmora_warnings)
# It ships, so it is optimised at link time whenever the plug-in is.
get_target_property(velmora_lto Velmora INTERPROCEDURAL_OPTIMIZATION)
set_target_properties(velmora-render PROPERTIES INTERPROCEDURAL_OPTIMIZATION ${velmora_lto})

include(GNUInstallDirs)
install(TARGETS velmora-render RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
