// The host side's JUCE modules are compiled into this library; it has no code of its own.
#include <juce_audio_processors/juce_audio_processors.h>
