#pragma once

#include "BusLayouts.h"
#include "CompressingCurves.h"
#include "HostConditions.h"
#include "ParameterIds.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** The steps that every robustness host takes to set the plug-in up for a condition and to run
    one block through it, whether it drives the processor directly or a loaded binary. */
namespace robustness
{

/** Stereo in and out, plus the side chain in stereo or disabled as the condition has it. */
inline juce::AudioProcessor::BusesLayout busesLayoutFor (const HostCondition& c)
{
    return testsupport::stereoLayout (c.sidechain);
}

/** The compressor settings, then the condition's topology, Mid/Side, filter kind and order, each
    through set (id, plainValue). */
template <typename Set>
void applySettings (const HostCondition& c, Set&& set)
{
    for (const auto& [id, value] : testsupport::curves::fastKneeAt30dB())
        set (id, value);

    namespace ids = testsupport::ids;
    set (ids::topology, (float) c.topology);
    set (ids::midSide, c.midSide ? 1.0f : 0.0f);
    set (ids::linearPhase, c.linearPhase ? 1.0f : 0.0f);
    set (ids::oversampling, (float) c.order);
}

/** Processes input[start, start + n) in the given precision, as a numChannels-channel block whose
    first numInputs channels carry the input and the rest silence; the first two channels of the
    result, as doubles, replace that part of output. Returns false when the block came back with
    another shape. */
inline bool processInPrecision (juce::AudioProcessor& processor, bool doublePrecision, const juce::AudioBuffer<double>& input, juce::AudioBuffer<double>& output, int start, int n, int numChannels, int numInputs)
{
    juce::MidiBuffer midi;

    if (doublePrecision)
    {
        juce::AudioBuffer<double> block (numChannels, n);
        block.clear();
        for (int c = 0; c < juce::jmin (numChannels, numInputs); ++c)
            block.copyFrom (c, 0, input, c, start, n);

        processor.processBlock (block, midi);

        for (int c = 0; c < 2; ++c)
            output.copyFrom (c, start, block, c, 0, juce::jmin (n, block.getNumSamples()));
        return block.getNumSamples() == n && block.getNumChannels() == numChannels;
    }

    juce::AudioBuffer<float> block (numChannels, n);
    block.clear();
    for (int c = 0; c < juce::jmin (numChannels, numInputs); ++c)
        for (int i = 0; i < n; ++i)
            block.setSample (c, i, (float) input.getSample (c, start + i));

    processor.processBlock (block, midi);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < juce::jmin (n, block.getNumSamples()); ++i)
            output.setSample (c, start + i, (double) block.getSample (c, i));
    return block.getNumSamples() == n && block.getNumChannels() == numChannels;
}

} // namespace robustness
