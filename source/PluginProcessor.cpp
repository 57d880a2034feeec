#include "PluginProcessor.h"

#include "Decibels.h"
#include "Dsp.h"
#include "editor/PluginEditor.h"

namespace
{
tarnix::OversamplingSettings makeOversamplingSettings (juce::AudioProcessor& processor);

constexpr const char* editorScaleProperty = "Editor-Scale";
} // namespace

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string_view>

VelmoraAudioProcessor::VelmoraAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                                .withInput ("Sidechain", juce::AudioChannelSet::stereo(), true))
    , parameters (*this)
    , dsp (new Dsp())
    , gammaEnvSettings (&dsp->envelope)
    , dryBuffer (2, 256)
    , oversamplingSettings (makeOversamplingSettings (*this))
    , oversampling (std::make_unique<tarnix::Oversampling<double>> (oversamplingSettings))
    , oversamplingAttachments (parameters.oversampling, *parameters.apvts, this, &oversampling, &oversamplingSettings, &oversamplingMutex)
    , lookAndFeelInstaller ([this]
                            { juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel); })
{
    // The window is drawn at 0.8 of the look and feel's own sizes.
    lookAndFeel.fontSize *= 0.8f;
    lookAndFeel.sliderFontSize *= 0.8f;
    lookAndFeel.rotaryMargin *= 0.8f;
    lookAndFeelInstaller.trigger();

    for (auto& value : levelMeterValues)
        value = initialLevelMeterDb;

    for (auto& value : gainMeterValues)
        value = 0.0f;
}

VelmoraAudioProcessor::~VelmoraAudioProcessor() = default;

void VelmoraAudioProcessor::DspDeleter::operator() (Dsp* d) const
{
    delete d;
}

const juce::String VelmoraAudioProcessor::getName() const
{
    return "Velmora";
}

// The sample rate is read from the framework in every block.
//
// Hosts may switch the plug-in off and on from one thread while its audio runs on another
// (Ardour does so from its process thread after every export). The wrappers hold the callback
// lock around every block, so the buffers and the engine are replaced only with it held. The
// rebuild lock comes first, in the order the message thread's engine rebuilds take the two, and
// a new engine is built before the callback lock is taken, so the audio waits only for the swap.
void VelmoraAudioProcessor::prepareToPlay (double, int samplesPerBlock)
{
    samplesPerBlock = juce::jmax (1, samplesPerBlock);

    const std::lock_guard<std::recursive_mutex> rebuilding (oversamplingMutex);
    std::unique_ptr<tarnix::Oversampling<double>> engine;
    auto settings = oversamplingSettings;

    if (samplesPerBlock != oversamplingSettings.numSamplesPerBlock)
    {
        settings.numSamplesPerBlock = samplesPerBlock;
        // Built before anything changes, so a failed build leaves the old engine and settings.
        engine = std::make_unique<tarnix::Oversampling<double>> (settings);
    }

    const juce::ScopedLock callback (getCallbackLock());

    dryBuffer.setNumSamples (samplesPerBlock);
    // Sized through setSize, which rounds the room up the way the per-block setSize asks for
    // it; a buffer constructed with the exact size would be reallocated by odd block sizes.
    doubleBuffer = juce::AudioBuffer<double>();
    doubleBuffer.setSize (4, samplesPerBlock);

    // The old engine, if any, is deleted after the callback lock is given up.
    if (engine != nullptr)
    {
        oversamplingSettings = settings;
        std::swap (oversampling, engine);
    }

    reset();
}

void VelmoraAudioProcessor::releaseResources()
{
    const juce::ScopedLock callback (getCallbackLock());
    doubleBuffer = juce::AudioBuffer<double>();
}

void VelmoraAudioProcessor::reset()
{
    dsp->reset (parameters);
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
    return new VelmoraAudioProcessorEditor (*this);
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
    // The window's size is saved only when it is not the logical one, so that sessions saved at
    // 100 % stay exactly what they were before the window could be scaled. A restored tree may
    // still carry an older size.
    auto state = parameters.apvts->copyState();
    state.removeProperty (editorScaleProperty, nullptr);

    if (const auto scale = editorScale.load(); scale != 1.0f)
        state.setProperty (editorScaleProperty, scale, nullptr);

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

namespace
{
tarnix::OversamplingSettings makeOversamplingSettings (juce::AudioProcessor& processor)
{
    tarnix::OversamplingSettings settings;
    settings.numChannels = 2;
    settings.numScalarToVecUpsamplers = 3;
    settings.numVecToVecDownsamplers = 2;
    settings.order = 0;
    settings.linearPhase = false;
    settings.numSamplesPerBlock = 256;
    settings.firTransitionBand = 4.0;
    // The only way the plug-in's latency reaches the host: every engine reports its own.
    settings.updateLatency = [&processor] (int latency)
    { processor.setLatencySamples (latency); };
    return settings;
}

std::optional<double> parseFiniteNumber (const juce::String& text)
{
    const auto trimmed = text.trim();

    if (trimmed.isEmpty())
        return std::nullopt;

    const auto* start = trimmed.toRawUTF8();
    char* end = nullptr;
    const auto value = std::strtod (start, &end);

    if (end == start || *end != 0 || !std::isfinite (value))
        return std::nullopt;

    return value;
}

// An absent or unreadable size opens the window at its logical size.
float readEditorScale (const juce::XmlElement& xml)
{
    const auto scale = parseFiniteNumber (xml.getStringAttribute (editorScaleProperty));
    return scale ? juce::jlimit (0.75f, 2.0f, (float) *scale) : 1.0f;
}

// The framework turns any text into a float, NaN and infinity included, and would hand that to
// the audio thread. An entry whose value is not a finite number is dropped, so that parameter
// is treated as missing from the chunk. The others are written back as the framework writes
// numbers (our own chunks come out unchanged): its number parser overflows on exponents with
// many digits.
// A value tree has no text: the framework drops text elements and asserts on them. Our chunks
// hold none, so they are removed first, at every level (the chunk is at most 32 levels deep).
void removeText (juce::XmlElement& xml)
{
    xml.deleteAllTextElements();

    for (auto* child : xml.getChildIterator())
        removeText (*child);
}

void sanitiseValues (juce::XmlElement& xml)
{
    removeText (xml);

    for (auto* child = xml.getFirstChildElement(); child != nullptr;)
    {
        auto* next = child->getNextElement();

        if (child->hasAttribute ("value"))
        {
            if (const auto value = parseFiniteNumber (child->getStringAttribute ("value")))
                child->setAttribute ("value", *value);
            else
                xml.removeChildElement (child, true);
        }

        child = next;
    }
}
} // namespace

namespace
{
// The parser recurses once per nesting level, so a deep enough chunk overflows the host's stack.
// Our chunks are two levels deep; quoted attribute values are skipped, so that a "/>" inside one
// cannot hide a level.
bool isShallow (std::string_view text)
{
    constexpr int maxDepth = 32;
    int depth = 0;
    char quote = 0;
    bool inTag = false;

    for (size_t i = 0; i < text.size(); ++i)
    {
        const auto c = text[i];

        if (quote != 0)
        {
            if (c == quote)
                quote = 0;
        }
        else if (inTag)
        {
            if (c == '"' || c == '\'')
                quote = c;
            else if (c == '>')
            {
                inTag = false;

                if (i > 0 && text[i - 1] == '/')
                    --depth;
            }
        }
        else if (c == '<')
        {
            inTag = true;

            if (i + 1 < text.size() && text[i + 1] == '/')
                --depth;
            else if (++depth > maxDepth)
                return false;
        }
    }

    return true;
}

// JUCE's XML parser reads past the end of text that ends in a broken UTF-8 sequence, and loops
// for ever on some processing instructions and declarations inside elements. Our chunks are
// valid UTF-8 and hold no "<?" or "<!" after the leading XML declaration, so anything else is
// refused before it reaches the parser.
bool isSafeToParse (const void* data, int sizeInBytes)
{
    // The framework's wrapper: a magic number, the text's length, the text.
    if (sizeInBytes <= 8)
        return false;

    const auto declaredLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    const auto length = juce::jmin (sizeInBytes - 8, declaredLength);

    if (length <= 0)
        return false;

    const auto* text = static_cast<const char*> (data) + 8;

    if (!juce::CharPointer_UTF8::isValidString (text, length))
        return false;

    const std::string_view view (text, (size_t) length);
    auto start = (size_t) 0;

    if (view.substr (0, 5) == "<?xml")
    {
        start = view.find ("?>");
        if (start == std::string_view::npos)
            return false;
        start += 2;
    }

    if (view.find ("<?", start) != std::string_view::npos || view.find ("<!", start) != std::string_view::npos)
        return false;

    return isShallow (view.substr (start));
}
} // namespace

void VelmoraAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Host chunks are untrusted: anything that is not our tree is ignored.
    if (data == nullptr || sizeInBytes <= 0 || !isSafeToParse (data, sizeInBytes))
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || !xml->hasTagName (parameters.apvts->state.getType()))
        return;

    sanitiseValues (*xml);
    editorScale = readEditorScale (*xml);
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
