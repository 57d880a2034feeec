find_package(Threads REQUIRED)
find_package(Boost 1.74 REQUIRED)

if(VELMORA_WITH_JUCE)
    find_package(JUCE 7.0.5 CONFIG REQUIRED)
    find_package(PkgConfig REQUIRED)
    # Debian's JUCE is built without its bundled codecs and image libraries.
    pkg_check_modules(VELMORA_CODECS REQUIRED IMPORTED_TARGET flac vorbisenc vorbisfile vorbis ogg libpng libjpeg zlib)
endif()

if(VELMORA_BUILD_TESTS)
    find_package(GTest REQUIRED)
endif()

if(VELMORA_BUILD_BENCHMARKS)
    find_package(benchmark REQUIRED)
endif()
