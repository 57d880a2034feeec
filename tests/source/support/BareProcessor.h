/*
 * Fills in the overrides juce::AudioProcessor demands with empty or constant answers, so a derived
 * class such as AttachmentTestProcessor only passes a name and adds its parameters.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** A processor that does nothing, with stereo buses, for tests that only need a parameter tree
    to bind to. */
class BareProcessor : public juce::AudioProcessor
{
public:
    /* Both buses start enabled, so there are two input and two output channels without a layout
       call. */
    explicit BareProcessor (juce::String nameToUse)
        : juce::AudioProcessor (BusesProperties()
                                    .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                    .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
        , name (std::move (nameToUse))
    {
    }

    const juce::String getName() const override { return name; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    using juce::AudioProcessor::processBlock;
    /* The using-declaration above keeps the double-precision overload visible, which this override
       would otherwise hide. */
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    /* One rather than zero, since some hosts cope badly with no programs. */
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, juce::String const&) override {}
    /* The block stays as passed in, so no parameter values are saved. */
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
    juce::String name;
};
