# Sanitizer builds. VELMORA_SANITIZER selects one for the whole build, JUCE's module sources
# included, so that both sides of every framework call are checked:
#   address  AddressSanitizer with LeakSanitizer, plus UndefinedBehaviorSanitizer
#   thread   ThreadSanitizer
# Undefined behaviour aborts the test that triggers it instead of printing and going on. The
# exceptions, shift-base and (clang) function, stay recoverable so that
# tests/sanitizers/ubsan.supp can name the places outside this project where they are known and
# harmless; scripts/sanitize sets halt_on_error, which makes every other report fatal as well.
# libFuzzer's instrumentation is in cmake/Fuzz.cmake. scripts/sanitize configures, builds and
# runs these builds, with clang.
set(VELMORA_SANITIZER "" CACHE STRING "Sanitizer for the whole build: empty, address or thread")
set_property(CACHE VELMORA_SANITIZER PROPERTY STRINGS "" address thread)

if(VELMORA_SANITIZER STREQUAL "address")
    set(velmora_sanitizer_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined -fsanitize-recover=shift-base)
    # clang also checks the type of every call through a function pointer; see ubsan.supp.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        list(APPEND velmora_sanitizer_flags -fsanitize-recover=function)
    endif()
elseif(VELMORA_SANITIZER STREQUAL "thread")
    set(velmora_sanitizer_flags -fsanitize=thread)
elseif(NOT VELMORA_SANITIZER STREQUAL "")
    message(FATAL_ERROR "VELMORA_SANITIZER must be empty, address or thread, not '${VELMORA_SANITIZER}'")
endif()

if(velmora_sanitizer_flags)
    # Frame pointers keep the reports' stacks complete; -g gives them file and line.
    add_compile_options(${velmora_sanitizer_flags} -fno-omit-frame-pointer -g)
    add_link_options(${velmora_sanitizer_flags})

    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        # clang links its AddressSanitizer runtime statically into executables only, so the
        # plug-in binaries (linked with --no-undefined) would miss it; the shared runtime serves
        # both, as GCC's does. Its folder is not on the loader's path. (clang 14's shared
        # ThreadSanitizer runtime crashes at start-up; the ThreadSanitizer build has no plug-in
        # binaries and keeps the static one.)
        if(VELMORA_SANITIZER STREQUAL "address")
            execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.asan-x86_64.so
                OUTPUT_VARIABLE velmora_sanitizer_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
            get_filename_component(velmora_sanitizer_runtime_dir ${velmora_sanitizer_runtime} DIRECTORY)
            add_link_options(-shared-libsan -Wl,-rpath,${velmora_sanitizer_runtime_dir})
        endif()

        # Nothing is contracted into fused multiply-adds here, so that no kernel that must match
        # SSE2 bit for bit depends on clang's contraction choices; the FMA kernels are tested
        # within rounding anyway.
        add_compile_options(-Wno-unknown-attributes -ffp-contract=off)
    endif()

    # Out-of-range std::vector and std::array accesses stop at the faulty index. JUCE's debug
    # checks (jassert, its thread and lifetime checks, the leak detector) are compiled in
    # although JUCE defines NDEBUG outside Debug builds; they cost little next to the sanitizer.
    # Failed assertions go through juce::Logger, where the test programs can name the known ones
    # (tests/source/support/TestMain.cpp); JUCE's version banner stays out of the programs'
    # output.
    if(VELMORA_SANITIZER STREQUAL "address")
        add_compile_definitions(_GLIBCXX_ASSERTIONS JUCE_FORCE_DEBUG=1 JUCE_LOG_ASSERTIONS=1 JUCE_DISABLE_JUCE_VERSION_PRINTING=1)
    endif()
endif()

# Most of a sanitizer build's compile time is JUCE's module sources. Compiled without
# optimisation they build in about a third of the time and are checked all the same; this
# project's code, where the tests spend their time, keeps the build type's flags.
if(velmora_sanitizer_flags AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    function(velmora_unoptimised_juce_modules)
        if(JUCE_MODULES_DIR)
            file(GLOB sources ${JUCE_MODULES_DIR}/*/*.cpp)
            set_source_files_properties(${sources} DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTIES COMPILE_OPTIONS -O0)
        endif()
    endfunction()
    # JUCE is found after this file is read.
    cmake_language(DEFER CALL velmora_unoptimised_juce_modules)
endif()
