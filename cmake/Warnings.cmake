# Warnings for this project's own code: JUCE's strict set, on the libraries as on the plug-in.
# Every target of ours links velmora_warnings; the plug-in's shared code, which also compiles
# JUCE's module sources, applies it to our source files only (cmake/Plugin.cmake).
option(VELMORA_WARNINGS_AS_ERRORS "Fail the build on a warning in this project's code" OFF)

add_library(velmora_warnings INTERFACE)

# The options themselves rather than a link to JUCE's target, so that they can also be given to
# single source files; without JUCE (VELMORA_WITH_JUCE=OFF) the libraries keep -Wall -Wextra.
if(TARGET juce_recommended_warning_flags)
    target_compile_options(velmora_warnings INTERFACE $<TARGET_PROPERTY:juce_recommended_warning_flags,INTERFACE_COMPILE_OPTIONS>)
else()
    target_compile_options(velmora_warnings INTERFACE -Wall -Wextra)
endif()

# GCC 12 reports a false dangling pointer inside JUCE's listener lists (-Wall turns it on).
target_compile_options(velmora_warnings INTERFACE $<$<CXX_COMPILER_ID:GNU>:-Wno-dangling-pointer>)

if(VELMORA_WARNINGS_AS_ERRORS)
    target_compile_options(velmora_warnings INTERFACE -Werror)
endif()
