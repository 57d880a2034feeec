#include "PluginProcessor.h"

VelmoraAudioProcessor::VelmoraAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                                .withInput ("Sidechain", juce::AudioChannelSet::stereo(), true))
    , parameters (*this)
{
    for (auto& value : levelMeterValues)
        value = -500.0f;

    for (auto& value : gainMeterValues)
        value = 0.0f;
}

VelmoraAudioProcessor::~VelmoraAudioProcessor() = default;

const juce::String VelmoraAudioProcessor::getName() const
{
    return "Velmora";
}

void VelmoraAudioProcessor::prepareToPlay (double, int)
{
}

void VelmoraAudioProcessor::releaseResources()
{
}

void VelmoraAudioProcessor::reset()
{
}

void VelmoraAudioProcessor::processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&)
{
}

void VelmoraAudioProcessor::processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&)
{
}

bool VelmoraAudioProcessor::supportsDoublePrecisionProcessing() const
{
    return true;
}

double VelmoraAudioProcessor::getTailLengthSeconds() const
{
    return 0.0;
}

bool VelmoraAudioProcessor::acceptsMidi() const
{
    return false;
}

bool VelmoraAudioProcessor::producesMidi() const
{
    return false;
}

bool VelmoraAudioProcessor::isMidiEffect() const
{
    return false;
}

juce::AudioProcessorEditor* VelmoraAudioProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

bool VelmoraAudioProcessor::hasEditor() const
{
    return true;
}

int VelmoraAudioProcessor::getNumPrograms()
{
    return 1;
}

int VelmoraAudioProcessor::getCurrentProgram()
{
    return 0;
}

void VelmoraAudioProcessor::setCurrentProgram (int)
{
}

const juce::String VelmoraAudioProcessor::getProgramName (int)
{
    return {};
}

void VelmoraAudioProcessor::changeProgramName (int, const juce::String&)
{
}

void VelmoraAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = parameters.apvts->copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void VelmoraAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Host chunks are untrusted: anything that is not our tree is ignored.
    if (data == nullptr || sizeInBytes <= 0)
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml != nullptr && xml->hasTagName (parameters.apvts->state.getType()))
        parameters.apvts->replaceState (juce::ValueTree::fromXml (*xml));
}

bool VelmoraAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.outputBuses.isEmpty() || layouts.outputBuses[0].size() != 2)
        return false;

    if (layouts.inputBuses.isEmpty() || layouts.inputBuses[0].size() != 2)
        return false;

    if (layouts.inputBuses.size() > 1)
    {
        const auto sidechainChannels = layouts.inputBuses[1].size();
        return sidechainChannels == 0 || sidechainChannels == 2;
    }

    return true;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VelmoraAudioProcessor();
}
