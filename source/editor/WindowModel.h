#pragma once

#include "PluginParameters.h"
#include "shared/MeterSource.h"

#include <atomic>

class SimpleLookAndFeel;

/**
    All the window sees of its processor: the parameter tree, the typed parameters, the window's
    saved scale, the meters and the drawing style. Only the main editor's constructor makes one
    from the processor; every panel works from these.
*/
struct WindowModel
{
    juce::AudioProcessorValueTreeState& tree;
    VelmoraParameters& parameters;
    /** The window's size as a factor of its logical size, saved with the processor's state. */
    std::atomic<float>& scale;
    MeterSource& meters;
    SimpleLookAndFeel& lookAndFeel;
};
