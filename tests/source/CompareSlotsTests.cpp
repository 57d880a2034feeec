#include "PluginProcessor.h"

#include "BusLayouts.h"
#include "CompressingCurves.h"
#include "ParameterIds.h"
#include "PlainValues.h"
#include "ProcessorState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace ids = testsupport::ids;

namespace
{
using testsupport::allValues;
using testsupport::chunkOf;
using testsupport::restore;
using testsupport::saveState;
using testsupport::setPlain;

float getPlain (VelmoraAudioProcessor& processor, juce::String const& id)
{
    auto& parameter = testsupport::parameterOf (*processor.parameters.apvts, id);
    return parameter.convertFrom0to1 (parameter.getValue());
}

/** A through the default settings, B with a hard knee, its own gains and 4x oversampling. */
const testsupport::PlainValues settingsB = []
{
    auto values = testsupport::curves::hardKneeAt20dB();
    values.insert (values.end(), { { ids::stereoLink, 25.0f }, { ids::channel (ids::outputGain, 0), -6.5f }, { ids::oversampling, 2.0f }, { ids::channel (ids::attack, 0), 3.5f } });
    return values;
}();

} // namespace

TEST (CompareSlots, switchingKeepsEachSlotsSettingsAndTheFirstSwitchChangesNothing)
{
    VelmoraAudioProcessor processor;
    auto& slots = processor.compareSlots;
    setPlain (processor, ids::stereoLink, 40.0f);
    const auto a = allValues (processor);

    EXPECT_FALSE (slots.isUsed());
    slots.switchTo (1);
    EXPECT_EQ (slots.getActive(), 1);
    EXPECT_TRUE (slots.isUsed());
    EXPECT_EQ (allValues (processor), a) << "an unused slot holds the settings it was left from";

    setPlain (processor, settingsB);
    const auto b = allValues (processor);
    slots.switchTo (0);
    EXPECT_EQ (allValues (processor), a);
    slots.switchTo (1);
    EXPECT_EQ (allValues (processor), b);

    // Switching to the active slot, or to none, does nothing.
    for (auto slot : { 1, 2, -1 })
    {
        slots.switchTo (slot);
        EXPECT_EQ (slots.getActive(), 1);
        EXPECT_EQ (allValues (processor), b);
    }
}

TEST (CompareSlots, copiesGoIntoTheStoredSlotOrIntoTheCurrentSettings)
{
    VelmoraAudioProcessor processor;
    auto& slots = processor.compareSlots;
    const auto a = allValues (processor);

    // From the active A over B: B is A, and the current settings stay.
    slots.copy (0, 1);
    EXPECT_EQ (allValues (processor), a);
    setPlain (processor, ids::stereoLink, 10.0f);
    slots.switchTo (1);
    EXPECT_EQ (allValues (processor), a);

    // From the stored A (stereo link 10) over the active B: the current settings become A's.
    setPlain (processor, settingsB);
    slots.copy (0, 1);
    EXPECT_EQ (getPlain (processor, ids::stereoLink), 10.0f);
    EXPECT_EQ (getPlain (processor, ids::oversampling), 0.0f);
    EXPECT_EQ (slots.getActive(), 1);

    // From the active B over A, then a change to B: A keeps the copy.
    setPlain (processor, ids::stereoLink, 70.0f);
    slots.copy (1, 0);
    const auto copied = allValues (processor);
    setPlain (processor, ids::stereoLink, 90.0f);
    slots.switchTo (0);
    EXPECT_EQ (allValues (processor), copied);

    // Onto itself, or out of range: nothing.
    for (auto [from, to] : std::vector<std::pair<int, int>>{ { 0, 0 }, { 1, 1 }, { 0, 2 }, { -1, 0 } })
    {
        slots.copy (from, to);
        EXPECT_EQ (allValues (processor), copied);
    }
}

namespace
{
struct EngineCase
{
    const char* name;
    float orderA, orderB;
    float linearA, linearB;
    bool rebuilds;
};

void PrintTo (EngineCase const& c, std::ostream* stream)
{
    *stream << c.name;
}
} // namespace

class CompareSlotsEngine : public ::testing::TestWithParam<EngineCase>
{
};

// A switch sets only what differs between the slots: the engine is rebuilt, and the latency
// reported again, only when the order or the kind of filters differ.
TEST_P (CompareSlotsEngine, aSwitchRebuildsTheOversamplingOnlyWhenItsSettingsDiffer)
{
    const auto& c = GetParam();
    VelmoraAudioProcessor processor;
    ASSERT_TRUE (processor.setBusesLayout (testsupport::stereoLayout (true)));
    setPlain (processor, { { ids::oversampling, c.orderA }, { ids::linearPhase, c.linearA } });
    processor.compareSlots.switchTo (1);
    setPlain (processor, settingsB);
    setPlain (processor, { { ids::oversampling, c.orderB }, { ids::linearPhase, c.linearB } });
    processor.setRateAndBufferSizeDetails (48000.0, 256);
    processor.prepareToPlay (48000.0, 256);

    for (auto slot : { 0, 1 })
    {
        SCOPED_TRACE (slot);
        const auto* engine = &processor.getOversampling();
        processor.setLatencySamples (-1);
        processor.compareSlots.switchTo (slot);

        EXPECT_EQ (&processor.getOversampling() != engine, c.rebuilds);
        EXPECT_EQ (processor.getLatencySamples() != -1, c.rebuilds);
        EXPECT_EQ (getPlain (processor, ids::oversampling), slot == 0 ? c.orderA : c.orderB);
    }
}

INSTANTIATE_TEST_SUITE_P (Orders,
                          CompareSlotsEngine,
                          ::testing::Values (EngineCase{ "sameMinimumPhase", 2.0f, 2.0f, 0.0f, 0.0f, false },
                                             EngineCase{ "sameLinearPhase", 1.0f, 1.0f, 1.0f, 1.0f, false },
                                             EngineCase{ "otherOrder", 1.0f, 3.0f, 0.0f, 0.0f, true },
                                             EngineCase{ "otherKind", 2.0f, 2.0f, 0.0f, 1.0f, true }),
                          [] (::testing::TestParamInfo<EngineCase> const& engineCase)
                          { return std::string (engineCase.param.name); });

namespace
{
/** The largest step between neighbouring output samples of channel 0 in [from, to). */
double largestStep (std::vector<double> const& samples, size_t from, size_t to)
{
    double largest = 0.0;
    for (auto i = juce::jmax ((size_t) 1, from); i < to; ++i)
        largest = std::max (largest, std::abs (samples[i] - samples[i - 1]));
    return largest;
}

/** Plays a cosine of 187.5 Hz (256 samples a period, so every block starts at a peak, where a
    jump in gain shows most) through the identity curve, switching from A to B, which plays it
    12 dB softer, after the first eight blocks. Returns channel 0's output. */
std::vector<double> renderAcrossASwitch (float smoothingTimeMs)
{
    constexpr int blockSize = 256;
    constexpr int numBlocks = 32;
    constexpr double amplitude = 0.5;
    VelmoraAudioProcessor processor;
    EXPECT_TRUE (processor.setBusesLayout (testsupport::stereoLayout (true)));
    setPlain (processor, ids::smoothingTime, smoothingTimeMs);
    processor.compareSlots.switchTo (1);
    setPlain (processor, ids::channel (ids::outputGain, 0), -12.0f);
    processor.compareSlots.switchTo (0);
    processor.setRateAndBufferSizeDetails (48000.0, blockSize);
    processor.prepareToPlay (48000.0, blockSize);

    std::vector<double> output;
    juce::MidiBuffer midi;
    for (int block = 0; block < numBlocks; ++block)
    {
        if (block == 8)
            processor.compareSlots.switchTo (1);

        juce::AudioBuffer<double> buffer (4, blockSize);
        buffer.clear();
        for (int i = 0; i < blockSize; ++i)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, i, amplitude * std::cos (juce::MathConstants<double>::twoPi * (double) i / (double) blockSize));
        processor.processBlock (buffer, midi);
        output.insert (output.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
    }
    return output;
}
} // namespace

// The switch only moves the parameters: the gains glide to the new settings as the smoothing
// moves them, with no jump of their own. Each sample's step is at most the signal's own largest
// step (gain at most 1) plus the most the gain moves in one sample, (1 - s) times the distance
// to its target, times the amplitude. Without smoothing the same switch jumps by 3/4 of the peak,
// which the measure shows.
TEST (CompareSlots, aSwitchGlidesAsTheSmoothingDoesAndClicksOnlyWithoutIt)
{
    constexpr double amplitude = 0.5;
    const auto target = std::exp (-12.0 * 0.11512925464970229);
    const auto smoothed = renderAcrossASwitch (50.0f);
    const auto ownStep = largestStep (smoothed, 256, 8 * 256);
    const auto s = std::exp (-2000.0 * juce::MathConstants<double>::pi / (48000.0 * 50.0));
    const auto bound = ownStep + (1.0 - s) * (1.0 - target) * amplitude + 1.0e-9;

    EXPECT_NEAR (ownStep, 2.0 * amplitude * std::sin (juce::MathConstants<double>::pi / 256.0), 1.0e-4);
    EXPECT_LE (largestStep (smoothed, 8 * 256 - 1, smoothed.size()), bound);
    // It did switch: the end plays 12 dB softer.
    EXPECT_NEAR (smoothed.back() / smoothed[255], target, 1.0e-3);

    const auto unsmoothed = renderAcrossASwitch (0.0f);
    EXPECT_GT (largestStep (unsmoothed, 8 * 256 - 1, unsmoothed.size()), 0.7 * amplitude);
}

TEST (CompareSlots, aSessionThatNeverComparedSavesExactlyTheParameterTree)
{
    VelmoraAudioProcessor processor;
    setPlain (processor, settingsB);
    // Switching to the active slot is no use of B.
    processor.compareSlots.switchTo (0);

    const auto xml = processor.parameters.apvts->copyState().createXml();
    EXPECT_EQ (saveState (processor), chunkOf (*xml));
}

TEST (CompareSlots, bothSlotsSurviveASaveAndReloadAndAnotherSessionForgetsThem)
{
    VelmoraAudioProcessor processor;
    setPlain (processor, ids::stereoLink, 40.0f);
    const auto a = allValues (processor);
    processor.compareSlots.switchTo (1);
    setPlain (processor, settingsB);
    const auto b = allValues (processor);
    const auto saved = saveState (processor);

    VelmoraAudioProcessor reloaded;
    restore (reloaded, saved);
    EXPECT_EQ (reloaded.compareSlots.getActive(), 1);
    EXPECT_EQ (allValues (reloaded), b);
    reloaded.compareSlots.switchTo (0);
    EXPECT_EQ (allValues (reloaded), a);
    reloaded.compareSlots.switchTo (1);
    EXPECT_EQ (allValues (reloaded), b);

    // Saved again, it is the same chunk: the slot reads back exactly as it was written.
    EXPECT_EQ (saveState (reloaded), saved);

    // The slots live in their own element, which the parameter tree does not keep.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getNumChildElements(), processor.getParameters().size() + 1);
    EXPECT_FALSE (reloaded.parameters.apvts->state.getChildWithName (CompareSlots::elementName).isValid());

    // A session without slots leaves none behind.
    VelmoraAudioProcessor fresh;
    restore (reloaded, saveState (fresh));
    EXPECT_FALSE (reloaded.compareSlots.isUsed());
    EXPECT_EQ (reloaded.compareSlots.getActive(), 0);
}

TEST (CompareSlots, aSlotMissingParametersGivesThemTheirDefaultsAndValuesOutOfRangeAreClamped)
{
    VelmoraAudioProcessor processor;
    processor.compareSlots.switchTo (1);
    const auto saved = saveState (processor);
    auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    auto* slot = xml->getChildByName (CompareSlots::elementName)->getChildByName (CompareSlots::slotElementName);
    slot->deleteAllChildElements();
    for (auto [id, value] : std::vector<std::pair<juce::String, juce::String>>{ { ids::stereoLink, "1e300" }, { ids::channel (ids::inputGain, 0), "-1e30" } })
    {
        auto* entry = slot->createNewChildElement ("PARAM");
        entry->setAttribute ("id", id);
        entry->setAttribute (CompareSlots::normalisedAttribute, value);
    }

    setPlain (processor, ids::smoothingTime, 120.0f);
    restore (processor, chunkOf (*xml));
    processor.compareSlots.switchTo (0);

    EXPECT_EQ (getPlain (processor, ids::stereoLink), 100.0f);
    EXPECT_EQ (getPlain (processor, ids::channel (ids::inputGain, 0)), -48.0f);
    EXPECT_EQ (getPlain (processor, ids::smoothingTime), 50.0f);
    for (auto value : allValues (processor))
        EXPECT_TRUE (std::isfinite (value));
}

namespace
{
struct HostileSlotCase
{
    const char* name;
    std::function<void (juce::XmlElement& slots)> spoil;
};

juce::XmlElement& firstEntry (juce::XmlElement& slots)
{
    return *slots.getChildByName (CompareSlots::slotElementName)->getFirstChildElement();
}

juce::XmlElement& addEntry (juce::XmlElement& slots, juce::String const& id, juce::String const& value)
{
    auto* entry = slots.getChildByName (CompareSlots::slotElementName)->createNewChildElement ("PARAM");
    entry->setAttribute ("id", id);
    entry->setAttribute (CompareSlots::normalisedAttribute, value);
    return *entry;
}

const std::vector<HostileSlotCase> hostileSlotCases{
    { "active slot 2", [] (juce::XmlElement& s)
      { s.setAttribute (CompareSlots::activeAttribute, 2); } },
    { "active slot 0.5", [] (juce::XmlElement& s)
      { s.setAttribute (CompareSlots::activeAttribute, "0.5"); } },
    { "active slot nan", [] (juce::XmlElement& s)
      { s.setAttribute (CompareSlots::activeAttribute, "nan"); } },
    { "no active slot", [] (juce::XmlElement& s)
      { s.removeAttribute (CompareSlots::activeAttribute); } },
    { "no slot", [] (juce::XmlElement& s)
      { s.deleteAllChildElements(); } },
    { "two slots", [] (juce::XmlElement& s)
      { s.addChildElement (new juce::XmlElement (*s.getFirstChildElement())); } },
    { "slot of another name", [] (juce::XmlElement& s)
      { s.getFirstChildElement()->setTagName ("OTHER"); } },
    { "entry of another kind", [] (juce::XmlElement& s)
      { firstEntry (s).setTagName ("VALUE"); } },
    { "unknown id", [] (juce::XmlElement& s)
      { firstEntry (s).setAttribute ("id", "No-Such-Parameter"); } },
    { "empty id", [] (juce::XmlElement& s)
      { firstEntry (s).setAttribute ("id", ""); } },
    { "repeated id", [] (juce::XmlElement& s)
      { addEntry (s, firstEntry (s).getStringAttribute ("id"), "0"); } },
    { "value nan", [] (juce::XmlElement& s)
      { firstEntry (s).setAttribute (CompareSlots::normalisedAttribute, "nan"); } },
    { "value inf", [] (juce::XmlElement& s)
      { firstEntry (s).setAttribute (CompareSlots::normalisedAttribute, "-inf"); } },
    { "value beyond double", [] (juce::XmlElement& s)
      { firstEntry (s).setAttribute (CompareSlots::normalisedAttribute, "1e400"); } },
    { "value not a number", [] (juce::XmlElement& s)
      { firstEntry (s).setAttribute (CompareSlots::normalisedAttribute, "12 dB"); } },
    { "no value", [] (juce::XmlElement& s)
      { firstEntry (s).removeAttribute (CompareSlots::normalisedAttribute); } },
    { "more entries than parameters", [] (juce::XmlElement& s)
      {
          for (int i = 0; i < 1000; ++i)
              addEntry (s, "Extra-" + juce::String (i), "0");
      } },
};
} // namespace

// A chunk whose slots do not read is not one of ours: it changes neither the current settings
// nor the slots.
TEST (CompareSlots, hostileSlotDataIsRefusedAndTheCurrentSettingsAndSlotsStay)
{
    VelmoraAudioProcessor source;
    source.compareSlots.switchTo (1);
    setPlain (source, ids::stereoLink, 10.0f);
    const auto saved = saveState (source);

    VelmoraAudioProcessor processor;
    setPlain (processor, ids::channel (ids::wet, 0), 30.0f);
    processor.compareSlots.switchTo (1);
    setPlain (processor, settingsB);
    const auto values = allValues (processor);
    const auto slots = processor.compareSlots.getState();

    for (auto const& c : hostileSlotCases)
    {
        SCOPED_TRACE (c.name);
        auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        ASSERT_NE (xml, nullptr);
        c.spoil (*xml->getChildByName (CompareSlots::elementName));
        restore (processor, chunkOf (*xml));
        EXPECT_EQ (allValues (processor), values);
        EXPECT_TRUE (processor.compareSlots.getState() == slots);
    }

    // Two elements of slots, each readable alone.
    auto doubled = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    doubled->addChildElement (new juce::XmlElement (*doubled->getChildByName (CompareSlots::elementName)));
    restore (processor, chunkOf (*doubled));
    EXPECT_EQ (allValues (processor), values);
    EXPECT_TRUE (processor.compareSlots.getState() == slots);

    // The chunk itself loads.
    restore (processor, saved);
    EXPECT_EQ (getPlain (processor, ids::stereoLink), 10.0f);
}
