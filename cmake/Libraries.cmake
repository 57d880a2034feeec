# The DSP libraries are header-only templates; this target carries their include paths and flags.
add_library(velmora_dsp INTERFACE)
target_include_directories(velmora_dsp INTERFACE ${PROJECT_SOURCE_DIR}/lib)
target_link_libraries(velmora_dsp INTERFACE Boost::boost)
target_compile_options(velmora_dsp INTERFACE -msse2)
