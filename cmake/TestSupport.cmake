# Helpers that the plug-in's tests and benchmarks share (tests/support): parameters set by their
# plain values, the parameter IDs, compressing curves, a processor's values and saved state, and
# the host conditions with the harness that drives the processor through them. Headers only:
# each binary compiles what it includes against the JUCE build it links (the plug-in's shared
# code, or the host side's).
add_library(velmora_test_support INTERFACE)
target_include_directories(velmora_test_support INTERFACE ${PROJECT_SOURCE_DIR}/tests/support)
