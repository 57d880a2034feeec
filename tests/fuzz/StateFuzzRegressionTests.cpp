// Saved states as the state fuzzer sees them, replayed in the normal suite: the seed corpus,
// every crash input the fuzzer found (tests/fuzz/regressions/), and hand-made hostile chunks
// that aim at the parser and at the value conversions. Memory errors among them show in the
// AddressSanitizer build (scripts/sanitize address).
//
// regressions/text-ends-in-invalid-utf8.state: the text ends in "\xc3\xdd", an unfinished
// two-byte sequence followed by a lead byte. JUCE's XML parser decodes the first byte with the
// checked decoder and steps over the second with the unchecked one, which jumps past the
// terminating zero and reads beyond the string.
//
// regressions/long-exponent-overflows-the-number-parser.state: a value such as "1e-4581689450".
// JUCE's own number parser accumulates the exponent's digits in an int, which overflows
// (undefined behaviour, reported by UBSan); values are now written back in the framework's own
// number format first.
//
// hangs/: inputs on which setStateInformation never returns. They are not replayed with the
// others, which would hang the suite; a test of their own gives each a deadline.
//
// The check that refuses such chunks before they reach the parser (StateValidation.h) is tested
// here too, chunk by chunk.

#include "StateFuzzHarness.h"
#include "StateValidation.h"

#include "ParameterIds.h"
#include "PlainValues.h"

#include <gtest/gtest.h>
#include <tarnix/Oversampling.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace
{
const juce::File fuzzFolder (VELMORA_FUZZ_DIR);

juce::Array<juce::File> filesIn (const juce::String& subfolder)
{
    auto files = fuzzFolder.getChildFile (subfolder).findChildFiles (juce::File::findFiles, false);
    files.sort();
    return files;
}

juce::MemoryBlock contentsOf (const juce::File& file)
{
    juce::MemoryBlock data;
    EXPECT_TRUE (file.loadFileAsData (data)) << file.getFullPathName();
    return data;
}

/** The framework's binary wrapper around an XML text: magic number (little-endian), length,
    text, zero. Kept as plain bytes: the table lives until the end of the process. */
std::string wrap (const std::string& xml, std::int64_t declaredLength = -1)
{
    const auto length = (std::uint32_t) (declaredLength >= 0 ? declaredLength : (std::int64_t) xml.size() + 1);
    std::string bytes = "VC2!";

    for (int shift = 0; shift < 32; shift += 8)
        bytes += (char) ((length >> shift) & 0xff);

    return bytes + xml + '\0';
}

std::string param (const std::string& id, const std::string& value)
{
    return "<PARAM id=\"" + id + "\" value=\"" + value + "\"/>";
}

std::string velmoraTree (const std::string& children)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VELMORA-PARAMETERS>" + children + "</VELMORA-PARAMETERS>";
}

std::string repeated (const std::string& text, int times)
{
    std::string result;
    for (int i = 0; i < times; ++i)
        result += text;
    return result;
}

/** Every value a text-to-float conversion can make of a number that is not in range. */
std::string extremeValues (const std::string& value)
{
    std::string children;
    for (const auto* id : { "Oversampling", "Topology", "Smoothing-Time", "Attack_ch0", "Release_ch1", "Input-Gain_ch0", "Wet_ch1", "X_k1_ch0", "Tangent_k4_ch1", "enabled_k2", "Mid-Side", "Linear-Phase-Oversampling", "Stereo-Link" })
        children += param (id, value);
    return children;
}

struct HostileChunk
{
    std::string name;
    std::string data;
};

std::vector<HostileChunk> makeHostileChunks()
{
    const auto valid = velmoraTree (param ("Oversampling", "3") + param ("Topology", "1"));

    return {
        { "lengthLargerThanTheData", wrap (valid, 0x7fffffff) },
        { "negativeLength", wrap (valid, -2 + 0x100000000LL) },
        { "headerOnly", wrap ("", 0) },
        { "truncatedInsideAnElement", wrap (valid.substr (0, valid.size() / 2), (std::int64_t) valid.size() + 1) },
        { "hugeNumbers", wrap (velmoraTree (extremeValues ("1e39"))) },
        { "hugeNegativeNumbers", wrap (velmoraTree (extremeValues ("-1e39"))) },
        { "doubleOverflow", wrap (velmoraTree (extremeValues ("1e400"))) },
        { "denormalNumbers", wrap (velmoraTree (extremeValues ("1e-45"))) },
        { "notANumber", wrap (velmoraTree (extremeValues ("nan"))) },
        { "infinity", wrap (velmoraTree (extremeValues ("-inf"))) },
        { "textAndEmptyValues", wrap (velmoraTree (extremeValues ("0x10") + extremeValues (" 2 ") + extremeValues (""))) },
        { "outOfRangeIndices", wrap (velmoraTree (param ("Oversampling", "1000000000") + param ("Topology", "-5") + param ("Metric_ch0", "7") + param ("Attack_ch0", "0") + param ("Release_ch0", "-1"))) },
        { "duplicateEntries", wrap (velmoraTree (repeated (param ("Oversampling", "5") + param ("Oversampling", "0") + param ("Linear-Phase-Oversampling", "1"), 20))) },
        { "nestedEntries", wrap (velmoraTree ("<PARAM id=\"Oversampling\" value=\"4\">" + param ("Topology", "2") + "<PARAM id=\"Wet_ch0\" value=\"nan\"/></PARAM>")) },
        { "deepNesting", wrap (velmoraTree (repeated ("<a>", 2000) + repeated ("</a>", 2000))) },
        // Deep enough to overflow a thread's stack in the parser's recursion.
        { "veryDeepNesting", wrap (velmoraTree (repeated ("<a>", 500000) + repeated ("</a>", 500000))) },
        { "nestingHiddenInQuotes", wrap (velmoraTree (repeated ("<a b=\"/>\">", 2000) + repeated ("</a>", 2000))) },
        { "longExponents", wrap (velmoraTree (extremeValues ("1e-4581689450") + extremeValues ("-2.5e+99999999999"))) },
        { "entriesWithoutIdOrValue", wrap (velmoraTree ("<PARAM/><PARAM value=\"1\"/><PARAM id=\"Oversampling\"/><PARAM id=\"\" value=\"2\"/>" + param ("No-Such-Parameter", "3"))) },
        { "manyEntries", wrap (velmoraTree (repeated (param ("X_k5_ch1", "-3.5") + param ("enabled_k5", "1"), 5000))) },
        { "invalidUtf8", wrap (velmoraTree (param ("Oversampling", "\xff\xfe\xc0") + param ("\xed\xa0\x80", "1"))) },
        { "otherRootTag", wrap ("<OTHER-PARAMETERS>" + param ("Oversampling", "5") + "</OTHER-PARAMETERS>") },
        { "randomBytes", std::string ("\x56\x43\x32\x21\x10\x00\x00\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 23) },
    };
}

void PrintTo (const HostileChunk& chunk, std::ostream* os)
{
    *os << chunk.name;
}

class HostileStateChunk : public ::testing::TestWithParam<HostileChunk>
{
};
} // namespace

TEST (StateFuzzCorpus, everySeedIsASavedStateOfTheCurrentParameterSet)
{
    const auto seeds = filesIn ("corpus");
    ASSERT_FALSE (seeds.isEmpty()) << fuzzFolder.getFullPathName();

    for (const auto& seed : seeds)
    {
        SCOPED_TRACE (seed.getFileName());
        const auto data = contentsOf (seed);

        // A seed that no longer restores completely would only exercise the reject path.
        VelmoraAudioProcessor processor;
        processor.setStateInformation (data.getData(), (int) data.getSize());
        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        EXPECT_TRUE (saved == data);
    }
}

// States saved before the side chain existed, kept as they were saved: they hold none of its
// parameters, and load with it neutral, whatever it was set to before (the tree gives a
// parameter missing from a state its default), so that they sound as they did.
TEST (StateFuzzCorpus, statesSavedBeforeTheSidechainLoadWithItNeutralWhateverItWasSetTo)
{
    namespace ids = testsupport::ids;
    const auto seeds = filesIn ("before-sidechain");
    ASSERT_FALSE (seeds.isEmpty()) << fuzzFolder.getFullPathName();

    for (const auto& seed : seeds)
    {
        SCOPED_TRACE (seed.getFileName());
        const auto data = contentsOf (seed);
        // Bytes, not text: the chunk's binary header need not be ASCII.
        const std::string_view bytes (static_cast<const char*> (data.getData()), data.getSize());
        ASSERT_EQ (bytes.find (ids::lookahead.toStdString()), std::string_view::npos);

        VelmoraAudioProcessor fresh;
        statefuzz::prepareLikeAHost (fresh);
        fresh.setStateInformation (data.getData(), (int) data.getSize());

        VelmoraAudioProcessor used;
        statefuzz::prepareLikeAHost (used);
        testsupport::setPlain (used, testsupport::PlainValues{ { ids::linkSwitch (ids::highPassSlope), 0.0f }, { ids::channel (ids::highPassSlope, 1), 3.0f }, { ids::channel (ids::lowPassSlope, 0), 2.0f }, { ids::channel (ids::lowPassFrequency, 0), 500.0f }, { ids::listen, 1.0f }, { ids::lookahead, 8.0f } });
        used.setStateInformation (data.getData(), (int) data.getSize());

        const auto& parameters = used.getParameters();
        for (int i = 0; i < parameters.size(); ++i)
            EXPECT_EQ (parameters[i]->getValue(), fresh.getParameters()[i]->getValue()) << i;
        for (int i = ids::numParametersBeforeSidechain; i < parameters.size(); ++i)
            EXPECT_EQ (parameters[i]->getValue(), parameters[i]->getDefaultValue()) << i;
        EXPECT_EQ (used.getLatencySamples(), fresh.getLatencySamples());

        juce::MidiBuffer midi;
        for (int block = 0; block < 8; ++block)
        {
            juce::AudioBuffer<double> a (fresh.getTotalNumInputChannels(), statefuzz::blockSize), b (used.getTotalNumInputChannels(), statefuzz::blockSize);
            statefuzz::fillTestSignal (a, block * statefuzz::blockSize);
            statefuzz::fillTestSignal (b, block * statefuzz::blockSize);
            fresh.processBlock (a, midi);
            used.processBlock (b, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < statefuzz::blockSize; ++i)
                    ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << "block " << block << ", channel " << c << ", sample " << i;
        }
    }
}

TEST (StateFuzzCorpus, seedsAndRecordedCrashInputsRestoreIntoFiniteOutput)
{
    auto inputs = filesIn ("corpus");
    inputs.addArray (filesIn ("regressions"));

    for (const auto& input : inputs)
    {
        SCOPED_TRACE (input.getFileName());
        const auto data = contentsOf (input);
        const auto outcome = statefuzz::restoreAndProcess (data.getData(), data.getSize());
        EXPECT_EQ (outcome.nonFiniteSamples, 0);
        EXPECT_EQ (outcome.parametersOutOfRange, 0);
    }
}

TEST_P (HostileStateChunk, leavesEveryParameterInRangeAndTheOutputFinite)
{
    const auto& chunk = GetParam();
    const auto outcome = statefuzz::restoreAndProcess (chunk.data.data(), chunk.data.size());
    EXPECT_EQ (outcome.nonFiniteSamples, 0);
    EXPECT_EQ (outcome.parametersOutOfRange, 0);
}

// The same chunk restored into a processor that is already running, with a different order
// and filter kind, then processing again: the rebuild and the restored values meet live state.
TEST_P (HostileStateChunk, restoredIntoARunningProcessorKeepsItRunning)
{
    VelmoraAudioProcessor processor;
    statefuzz::prepareLikeAHost (processor);
    testsupport::setPlain (processor, testsupport::ids::oversampling, 2.0f);
    testsupport::setPlain (processor, testsupport::ids::linearPhase, 1.0f);

    const juce::MemoryBlock nothing;
    ASSERT_TRUE (statefuzz::restoreAndProcess (processor, nothing.getData(), 0).isClean());

    const auto& chunk = GetParam();
    const auto outcome = statefuzz::restoreAndProcess (processor, chunk.data.data(), chunk.data.size());
    EXPECT_EQ (outcome.nonFiniteSamples, 0);
    EXPECT_EQ (outcome.parametersOutOfRange, 0);
    EXPECT_EQ (processor.getOversampling().getOversamplingFactor(), 1 << processor.parameters.oversampling.order->getIndex());
}

// A host restores a project's chunk on one of its threads and waits for it; a chunk that never
// returns freezes the host. hangs/processing-instruction-after-empty-tag-slash.state is the
// 13-byte text "<A><B/<?x?>>": JUCE's XML parser loops for ever on it, before the root tag is
// even looked at; setStateInformation refuses such text before parsing it.
TEST (StateFuzzHang, chunksThatHangTheXmlParserAreRefusedInTime)
{
    const auto hangs = filesIn ("hangs");
    ASSERT_FALSE (hangs.isEmpty());

    for (const auto& input : hangs)
    {
        SCOPED_TRACE (input.getFileName());
        const auto data = std::make_shared<juce::MemoryBlock> (contentsOf (input));
        auto processor = std::make_unique<VelmoraAudioProcessor>();
        auto done = std::make_shared<std::atomic<bool>> (false);

        std::thread host ([data, done, p = processor.get()]
                          {
                              p->setStateInformation (data->getData(), (int) data->getSize());
                              *done = true; });

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        while (!*done && std::chrono::steady_clock::now() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

        if (*done)
        {
            host.join();
            continue;
        }

        // The thread cannot be stopped: it keeps the processor, and the process ends with it.
        ADD_FAILURE() << "setStateInformation did not return within 10 s";
        host.detach();
        processor.release();
    }
}

INSTANTIATE_TEST_SUITE_P (Chunks, HostileStateChunk, ::testing::ValuesIn (makeHostileChunks()), [] (const auto& paramInfo)
                          { return paramInfo.param.name; });

namespace
{
bool isSafe (const std::string& data)
{
    return isSafeToParse (data.data(), (int) data.size());
}

/** A tree nested `depth` levels deep, the root counted; `open` opens each inner level. */
std::string nested (int depth, const std::string& open = "<a>")
{
    return "<V>" + repeated (open, depth - 1) + repeated ("</a>", depth - 1) + "</V>";
}
} // namespace

TEST (StateValidation, ourOwnSavedStateIsSafeToParse)
{
    VelmoraAudioProcessor processor;
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);

    EXPECT_TRUE (isSafeToParse (saved.getData(), (int) saved.getSize()));
}

// Each refusal next to the nearest text it must still let through, so that a check that
// refuses too much shows as well as one that lets too much pass.
TEST (StateValidation, refusesWhatTheParserCannotTakeAndNothingElse)
{
    const auto tree = velmoraTree (param ("Topology", "1"));
    const std::string bareTree = "<VELMORA-PARAMETERS>" + param ("Topology", "1") + "</VELMORA-PARAMETERS>";

    struct Chunk
    {
        const char* name;
        std::string data;
        bool safe;
    };

    const Chunk chunks[] = {
        { "a tree with the XML declaration", wrap (tree), true },
        { "a tree without it", wrap (bareTree), true },
        { "a declared length of 0", wrap (tree, 0), false },
        { "a negative declared length", wrap (tree, 0xfffffffeLL), false },
        // The parser reads only the declared length; what follows it is never looked at.
        { "bytes that are no UTF-8 after the declared text", wrap (tree) + "\xc3\xdd", true },
        { "text that ends in an unfinished UTF-8 sequence", wrap (tree + "\xc3\xdd"), false },
        { "an invalid UTF-8 byte in a value", wrap ("<V a=\"\xff\"/>"), false },
        { "two-byte UTF-8 in a value", wrap ("<V a=\"\xc3\xa9\"/>"), true },
        { "a declaration that does not end", wrap ("<?xml version=\"1.0\" " + bareTree), false },
        { "a second declaration", wrap ("<?xml version=\"1.0\"?>" + tree), false },
        { "a processing instruction inside an element", wrap ("<V><?x?></V>"), false },
        { "the text that hangs the parser", wrap ("<A><B/<?x?>>"), false },
        { "a comment", wrap ("<V><!-- note --></V>"), false },
        { "a document type", wrap ("<!DOCTYPE V>" + bareTree), false },
        { "as deep as allowed", wrap (nested (maxStateDepth)), true },
        { "one level deeper", wrap (nested (maxStateDepth + 1)), false },
        { "many empty elements side by side", wrap ("<V>" + repeated ("<a/>", 1000) + repeated ("<a></a>", 1000) + "</V>"), true },
        { "markup in quoted values", wrap ("<V a=\"/>\" b='>'><P c=\"x>y\" d='</a>'/></V>"), true },
        { "levels whose tags hold \"/>\" in quotes", wrap (nested (maxStateDepth + 1, "<a b=\"/>\">")), false },
        { "levels whose tags hold '/>' in single quotes", wrap (nested (maxStateDepth + 1, "<a b='/>'>")), false },
    };

    for (const auto& chunk : chunks)
    {
        SCOPED_TRACE (chunk.name);
        EXPECT_EQ (isSafe (chunk.data), chunk.safe);
    }

    // Shorter than the wrapper's header, and a header without a text.
    EXPECT_FALSE (isSafe (std::string ("VC2!", 4)));
    EXPECT_FALSE (isSafe (wrap (tree).substr (0, 8)));
}

// A well-formed tree of ours that the check refuses: the framework would restore it and give
// every parameter it lacks its default; refused, it leaves the processor as it was.
TEST (StateValidation, refusedChunksLeaveTheProcessorAsItWas)
{
    VelmoraAudioProcessor processor;
    auto* wet = processor.parameters.apvts->getParameter ("Wet_ch0");
    wet->setValueNotifyingHost (0.25f);

    const auto commented = wrap (velmoraTree ("<!-- a comment -->" + param ("Topology", "1")));
    processor.setStateInformation (commented.data(), (int) commented.size());
    EXPECT_EQ (wet->getValue(), 0.25f);
    EXPECT_EQ (processor.parameters.topology->getIndex(), 0);

    const auto plain = wrap (velmoraTree (param ("Topology", "1")));
    processor.setStateInformation (plain.data(), (int) plain.size());
    EXPECT_EQ (wet->getValue(), wet->getDefaultValue());
    EXPECT_EQ (processor.parameters.topology->getIndex(), 1);
}
