# Sanitizer builds. VELMORA_SANITIZER selects one for the whole build, JUCE's module sources
# included, so that both sides of every framework call are checked:
#   address  AddressSanitizer with LeakSanitizer, plus UndefinedBehaviorSanitizer
#   thread   ThreadSanitizer
# Undefined behaviour aborts the test that triggers it instead of printing and going on. The one
# exception, shift-base, stays recoverable so that tests/sanitizers/ubsan.supp can name the one
# place outside this project where it is known and harmless; scripts/sanitize sets
# halt_on_error, which makes every other report of it fatal as well.
# VELMORA_FUZZ (clang only) adds libFuzzer's coverage instrumentation to the whole build as well;
# the fuzz targets themselves are in cmake/Fuzz.cmake. scripts/sanitize configures, builds and
# runs all of these builds.
set(VELMORA_SANITIZER "" CACHE STRING "Sanitizer for the whole build: empty, address or thread")
set_property(CACHE VELMORA_SANITIZER PROPERTY STRINGS "" address thread)

if(VELMORA_SANITIZER STREQUAL "address")
    set(velmora_sanitizer_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined -fsanitize-recover=shift-base)
elseif(VELMORA_SANITIZER STREQUAL "thread")
    set(velmora_sanitizer_flags -fsanitize=thread)
elseif(NOT VELMORA_SANITIZER STREQUAL "")
    message(FATAL_ERROR "VELMORA_SANITIZER must be empty, address or thread, not '${VELMORA_SANITIZER}'")
endif()

if(velmora_sanitizer_flags)
    # Frame pointers keep the reports' stacks complete; -g gives them file and line.
    add_compile_options(${velmora_sanitizer_flags} -fno-omit-frame-pointer -g)
    add_link_options(${velmora_sanitizer_flags})

    # Out-of-range std::vector and std::array accesses stop at the faulty index.
    if(VELMORA_SANITIZER STREQUAL "address")
        add_compile_definitions(_GLIBCXX_ASSERTIONS)
    endif()
endif()

option(VELMORA_FUZZ "Build the libFuzzer targets (needs clang; use with VELMORA_SANITIZER=address)" OFF)

if(VELMORA_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "VELMORA_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++), not ${CMAKE_CXX_COMPILER_ID}")
    endif()

    # Coverage feedback from JUCE and the plug-in, not only from the fuzz target's own file.
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
