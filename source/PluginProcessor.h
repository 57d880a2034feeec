#pragma once

#include "CompareSlots.h"
#include "CurrentPreset.h"
#include "PluginParameters.h"
#include "SplineParameters.h"
#include "StateHistory.h"
#include "shared/MessageThreadHandOver.h"
#include "shared/MeterSource.h"
#include "shared/SimpleLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>

// Declared only, so that what includes the processor does not parse the DSP and oversampling
// libraries; the files that use these types include their headers.
class Vec2d;

namespace bristo
{
template <typename T>
class ScalarBuffer;
} // namespace bristo

namespace sonra
{
template <class Vec>
struct GammaEnvSettings;
} // namespace sonra

namespace tarnix
{
template <typename Scalar>
class Oversampling;
} // namespace tarnix

/**
    Velmora's audio processor: a stereo compressor with a spline gain curve, a gamma envelope
    follower, three topologies and 1x to 32x oversampling.
*/
class VelmoraAudioProcessor : public juce::AudioProcessor
{
public:
    /** Every automatable parameter (PluginParameters.h). */
    using Parameters = VelmoraParameters;

    struct Dsp;

    VelmoraAudioProcessor();
    ~VelmoraAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;
    bool supportsDoublePrecisionProcessing() const override;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    void reset() override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    Parameters parameters;

    /** Replaces every parameter by the values of `state` (a parameter tree as saved, which
        validated preset files and the factory list give), the parameters it leaves out by their
        defaults, and names `name` the current preset, unmodified. The window's own settings
        (size, history) stay. The one way a preset is applied; message thread. */
    void applyPreset (const juce::XmlElement& state, const juce::String& name);

private:
    /** The processing members whose types need the DSP and oversampling libraries: the
        envelope settings, the dry buffer, the oversampling settings, engine, rebuild lock and
        attachments, in this construction order (ProcessingMembers.h). */
    struct ProcessingMembers;

    void processWithoutDenormals (juce::AudioBuffer<double>& buffer);

    // Processing members, in construction order: later ones refer to earlier ones. Both types
    // are complete only in the files that define the processor's functions, its destructor too.
    std::unique_ptr<Dsp> dsp;
    std::unique_ptr<ProcessingMembers> processingMembers;
    juce::AudioBuffer<double> doubleBuffer;

public:
    /** The current oversampling engine; replaced only while processing is suspended. */
    [[nodiscard]] const tarnix::Oversampling<double>& getOversampling() const noexcept;

private:
    // On the heap, so that a processor deleted off the message thread can hand it over to the
    // message thread, which may be reading it as JUCE's default at that moment.
    std::unique_ptr<SimpleLookAndFeel> ownedLookAndFeel;

public:
    /** The editors' drawing style, installed as JUCE's default; message thread only. */
    SimpleLookAndFeel& lookAndFeel;

private:
    // Installs lookAndFeel as the default on the message thread when the processor is made on
    // another one, as LV2 hosts do.
    MessageThreadHandOver lookAndFeelInstaller;
    // Set on the message thread once lookAndFeel is the default: from then on JUCE refers to it.
    std::atomic<bool> lookAndFeelInstalled{ false };

public:
    /** Per channel, the metered detector level in dB; written once per block. */
    std::array<std::atomic<float>, 2> levelMeterValues;
    /** Per channel, the metered gain change in dB; written once per block. */
    std::array<std::atomic<float>, 2> gainMeterValues;
    /** The meters for the window: the two pairs above, and every block's values in a queue. */
    MeterSource meterSource{ levelMeterValues, gainMeterValues };
    /** The shortest span of time one queued meter record covers. */
    static constexpr double minimumMeterSpanSeconds = 0.002;
    /** The editor window's size as a factor of its logical size, saved with the state as the
        tree's "Editor-Scale" property; a state without it opens the window at 1. */
    std::atomic<float> editorScale{ 1.0f };
    /** Whether the window shows the level history, and its length in seconds. */
    std::atomic<bool> historyShown{ false };
    std::atomic<int> historySeconds{ 5 };
    /** The A and B settings, saved with the state once used. */
    CompareSlots compareSlots{ *this };
    /** Undo and redo of the window's changes; kept while the window closes, not saved. */
    StateHistory stateHistory{ *this, compareSlots };
    /** The current preset's name and whether it is modified, saved with the state. */
    CurrentPreset currentPreset{ *this };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmoraAudioProcessor)
};
