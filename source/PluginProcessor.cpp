#include "PluginProcessor.h"

#include "Decibels.h"
#include "Dsp.h"
#include "ProcessingMembers.h"
#include "Sidechain.h"
#include "StateValidation.h"
#include "editor/PluginEditor.h"

namespace
{
tarnix::OversamplingSettings makeOversamplingSettings (std::function<void (int)> updateLatency);

constexpr const char* editorScaleProperty = "Editor-Scale";
constexpr const char* historyShownProperty = "History-Shown";
constexpr const char* historySecondsProperty = "History-Seconds";
constexpr int defaultHistorySeconds = LevelHistory::defaultSeconds;
} // namespace

VelmoraAudioProcessor::ProcessingMembers::ProcessingMembers (VelmoraAudioProcessor& processor, Dsp& engineState)
    : owner (processor)
    , gammaEnvSettings (&engineState.envelope)
    , dryBuffer (2, 256)
    , oversamplingSettings (makeOversamplingSettings ([this] (int latency)
                                                      {
                                                          oversamplingLatency = latency;
                                                          reportLatency(); }))
    , oversampling (std::make_unique<tarnix::Oversampling<double>> (oversamplingSettings))
    , oversamplingAttachments (processor.parameters.oversampling, *processor.parameters.apvts, &processor, &oversampling, &oversamplingSettings, &oversamplingMutex)
{
    sidechain.prepare (44100.0, oversamplingSettings.numSamplesPerBlock);
}

VelmoraAudioProcessor::ProcessingMembers::~ProcessingMembers()
{
    latencyReport.stop();
}

void VelmoraAudioProcessor::ProcessingMembers::reportLatency()
{
    const auto& p = owner.parameters;
    const auto lookahead = lookaheadFrames (p.sidechain.lookahead->get(), preparedRate.load(), p.topology->getIndex() == 1);
    reportedLookahead = lookahead;
    owner.setLatencySamples (oversamplingLatency + lookahead);
}

VelmoraAudioProcessor::VelmoraAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                                .withInput ("Sidechain", juce::AudioChannelSet::stereo(), true))
    , parameters (*this)
    , dsp (new Dsp())
    , processingMembers (new ProcessingMembers (*this, *dsp))
    , ownedLookAndFeel (std::make_unique<SimpleLookAndFeel>())
    , lookAndFeel (*ownedLookAndFeel)
    , lookAndFeelInstaller ([this]
                            {
                                juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
                                lookAndFeelInstalled = true; })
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

namespace
{
// Message thread only.
void uninstall (juce::LookAndFeel& lookAndFeel)
{
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == &lookAndFeel)
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

// Carries a look and feel that JUCE may still be reading to the message thread, which uninstalls
// and deletes it. Undelivered (no message loop runs any more), it is deleted with the message.
class LookAndFeelRelease : public juce::MessageManager::MessageBase
{
public:
    explicit LookAndFeelRelease (std::unique_ptr<SimpleLookAndFeel> lookAndFeelToRelease)
        : lookAndFeel (std::move (lookAndFeelToRelease))
    {
    }

    void messageCallback() override
    {
        uninstall (*lookAndFeel);
        lookAndFeel.reset();
    }

private:
    std::unique_ptr<SimpleLookAndFeel> lookAndFeel;
};

void release (std::unique_ptr<SimpleLookAndFeel> lookAndFeel, bool installed)
{
    // Never installed, nothing of JUCE's refers to it.
    if (!installed)
        return;

    auto* manager = juce::MessageManager::getInstanceWithoutCreating();

    if (manager == nullptr)
        return;

    if (manager->isThisTheMessageThread())
    {
        uninstall (*lookAndFeel);
        return;
    }

    (new LookAndFeelRelease (std::move (lookAndFeel)))->post();
}
} // namespace

VelmoraAudioProcessor::~VelmoraAudioProcessor()
{
    // The installer first: an installation in progress is waited for, a pending one dropped.
    // Then the look and feel goes, through the message thread if JUCE may be reading it.
    lookAndFeelInstaller.stop();
    release (std::move (ownedLookAndFeel), lookAndFeelInstalled);
}

const tarnix::Oversampling<double>& VelmoraAudioProcessor::getOversampling() const noexcept
{
    return *processingMembers->oversampling;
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
void VelmoraAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    samplesPerBlock = juce::jmax (1, samplesPerBlock);

    auto& members = *processingMembers;
    auto& oversamplingSettings = members.oversamplingSettings;
    const std::lock_guard<std::recursive_mutex> rebuilding (members.oversamplingMutex);
    std::unique_ptr<tarnix::Oversampling<double>> engine;
    auto settings = oversamplingSettings;

    if (samplesPerBlock != oversamplingSettings.numSamplesPerBlock)
    {
        settings.numSamplesPerBlock = samplesPerBlock;
        // Built before anything changes, so a failed build leaves the old engine and settings.
        engine = std::make_unique<tarnix::Oversampling<double>> (settings);
    }

    const juce::ScopedLock callback (getCallbackLock());

    members.dryBuffer.setNumSamples (samplesPerBlock);
    meterSource.setMinimumSpan ((int) std::ceil (juce::jmax (0.0, sampleRate) * minimumMeterSpanSeconds));
    members.sidechain.prepare (sampleRate, samplesPerBlock);
    members.preparedRate = sampleRate;
    // Sized through setSize, which rounds the room up the way the per-block setSize asks for
    // it; a buffer constructed with the exact size would be reallocated by odd block sizes.
    doubleBuffer = juce::AudioBuffer<double>();
    doubleBuffer.setSize (4, samplesPerBlock);

    // The old engine, if any, is deleted after the callback lock is given up.
    if (engine != nullptr)
    {
        oversamplingSettings = settings;
        std::swap (members.oversampling, engine);
    }

    reset();
    members.reportLatency();
}

void VelmoraAudioProcessor::releaseResources()
{
    const juce::ScopedLock callback (getCallbackLock());
    doubleBuffer = juce::AudioBuffer<double>();
}

void VelmoraAudioProcessor::reset()
{
    dsp->reset (parameters);
    processingMembers->sidechain.reset();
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

    // The history's settings likewise, only when they are not the defaults.
    state.removeProperty (historyShownProperty, nullptr);
    state.removeProperty (historySecondsProperty, nullptr);

    if (historyShown.load())
        state.setProperty (historyShownProperty, 1, nullptr);

    if (const auto seconds = historySeconds.load(); seconds != defaultHistorySeconds)
        state.setProperty (historySecondsProperty, seconds, nullptr);

    currentPreset.writeTo (state);

    if (auto xml = state.createXml())
    {
        // The compare slots only once used, so that other sessions save as before.
        xml->deleteAllChildElementsWithTagName (CompareSlots::elementName);
        if (auto slots = compareSlots.createXml())
            xml->addChildElement (slots.release());

        copyXmlToBinary (*xml, destData);
    }
}

namespace
{
tarnix::OversamplingSettings makeOversamplingSettings (std::function<void (int)> updateLatency)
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
    settings.updateLatency = std::move (updateLatency);
    return settings;
}

// An absent or unreadable size opens the window at its logical size.
float readEditorScale (const juce::XmlElement& xml)
{
    const auto scale = parseFiniteNumber (xml.getStringAttribute (editorScaleProperty));
    return scale ? juce::jlimit (VelmoraAudioProcessorEditor::minimumScale, VelmoraAudioProcessorEditor::maximumScale, (float) *scale) : 1.0f;
}

// Absent or unreadable: hidden, at the default length; the view refuses other lengths itself.
bool readHistoryShown (const juce::XmlElement& xml)
{
    const auto shown = parseFiniteNumber (xml.getStringAttribute (historyShownProperty));
    return shown && *shown == 1.0;
}

int readHistorySeconds (const juce::XmlElement& xml)
{
    const auto seconds = parseFiniteNumber (xml.getStringAttribute (historySecondsProperty));
    for (const auto choice : LevelHistory::lengthChoices)
        if (seconds && *seconds == (double) choice)
            return choice;

    return defaultHistorySeconds;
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

    // Slots that do not read refuse the whole chunk: it is not one of ours.
    const auto slots = compareSlots.readFrom (*xml);
    if (!slots)
        return;

    xml->deleteAllChildElementsWithTagName (CompareSlots::elementName);
    editorScale = readEditorScale (*xml);
    historyShown = readHistoryShown (*xml);
    historySeconds = readHistorySeconds (*xml);
    // The session's own preset name and state, not the changes of the restore itself.
    currentPreset.whileReplacing ([this, &xml]
                                  { parameters.apvts->replaceState (juce::ValueTree::fromXml (*xml)); });
    currentPreset.readFrom (*xml);
    compareSlots.setState (*slots);
    // Undoing the window's edits from before would fight the host's restore.
    stateHistory.clear();

    // A restored lookahead is reported at once, not only by the next block.
    processingMembers->latencyReport.trigger();
}

void VelmoraAudioProcessor::applyPreset (const juce::XmlElement& state, const juce::String& name)
{
    if (!state.hasTagName (parameters.apvts->state.getType()))
        return;

    juce::XmlElement values (state);
    sanitiseValues (values);

    // Every parameter left out gets its default written, so the tree (and what is saved from
    // it) holds a value for each, as after a restore of a whole state.
    for (auto* parameter : parameters.apvts->processor.getParameters())
    {
        const auto& ranged = dynamic_cast<const juce::RangedAudioParameter&> (*parameter);
        if (values.getChildByAttribute ("id", ranged.paramID) == nullptr)
        {
            auto* child = values.createNewChildElement ("PARAM");
            child->setAttribute ("id", ranged.paramID);
            child->setAttribute ("value", ranged.convertFrom0to1 (ranged.getDefaultValue()));
        }
    }

    // Only the parameters: the tree's root properties are written afresh on every save.
    currentPreset.whileReplacing ([this, &values]
                                  { parameters.apvts->replaceState (juce::ValueTree::fromXml (values)); });
    currentPreset.set (name);
    processingMembers->latencyReport.trigger();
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
