// The host check's control plug-in: stereo in, stereo out, one gain parameter left at unity.
#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
// Multiplies each incoming block in place by a single host-automatable gain, keeping no audio
// history between blocks, so there is nothing to prepare, release or ring out.
class PassThroughProcessor : public juce::AudioProcessor
{
public:
    PassThroughProcessor()
        : juce::AudioProcessor (BusesProperties()
                                    .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                    .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
        // The base class takes ownership of the parameter; the default of 1.0 is also the top of
        // the range, so the gain can only attenuate.
        addParameter (gain = new juce::AudioParameterFloat (juce::ParameterID ("Gain", 1), "Gain", 0.0f, 1.0f, 1.0f));
    }

    const juce::String getName() const override { return "PassThrough"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        // The gain is read once per block, so a change takes effect as a step at a block boundary:
        // at 0.5, a sample of 0.8 leaves as 0.4.
        buffer.applyGain (gain->get());
    }

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    // JUCE asks for at least one program, since some hosts cope badly with zero.
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
    // Non-owning; valid as long as the processor, which deletes it.
    juce::AudioParameterFloat* gain = nullptr;
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new PassThroughProcessor();
}
