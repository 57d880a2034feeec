#include "PluginProcessor.h"
#include "StateValidation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace
{
/** The framework's binary wrapper around a text: magic number and length (little-endian), the
    text, a zero. The length counts the zero unless one is given. */
std::string wrap (const std::string& text, std::int64_t declaredLength = -1)
{
    const auto length = (std::uint32_t) (declaredLength >= 0 ? declaredLength : (std::int64_t) text.size() + 1);
    std::string bytes = "VC2!";

    for (int shift = 0; shift < 32; shift += 8)
        bytes += (char) ((length >> shift) & 0xff);

    return bytes + text + '\0';
}

std::string repeated (const std::string& text, int times)
{
    std::string result;
    for (int i = 0; i < times; ++i)
        result += text;
    return result;
}

/** A tree nested `depth` levels deep, the root counted; `open` opens each inner level. */
std::string nested (int depth, const std::string& open = "<a>")
{
    return "<V>" + repeated (open, depth - 1) + repeated ("</a>", depth - 1) + "</V>";
}

const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
const std::string tree = "<VELMORA-PARAMETERS><PARAM id=\"Topology\" value=\"1\"/></VELMORA-PARAMETERS>";

struct Chunk
{
    const char* name;
    std::string data;
    bool safe;
};

bool isSafe (const std::string& data)
{
    return isSafeToParse (data.data(), (int) data.size());
}
} // namespace

TEST (StateValidation, OurOwnSavedStateIsSafe)
{
    VelmoraAudioProcessor processor;
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);

    EXPECT_TRUE (isSafeToParse (saved.getData(), (int) saved.getSize()));
}

// Each refusal next to the nearest text it must still let through, so that a check that
// refuses too much shows as well as one that lets too much pass.
TEST (StateValidation, RefusesWhatTheParserCannotTakeAndNothingElse)
{
    const Chunk chunks[] = {
        { "a tree with the declaration", wrap (declaration + tree), true },
        { "a tree without it", wrap (tree), true },
        { "a declared length of 0", wrap (tree, 0), false },
        { "a negative declared length", wrap (tree, 0xfffffffeLL), false },
        // The parser reads only the declared length; what follows it is never looked at.
        { "bytes that are no UTF-8 after the declared text", wrap (tree) + "\xc3\xdd", true },
        { "text that ends in an unfinished UTF-8 sequence", wrap (tree + "\xc3\xdd"), false },
        { "an invalid UTF-8 byte in a value", wrap ("<V a=\"\xff\"/>"), false },
        { "two-byte UTF-8 in a value", wrap ("<V a=\"\xc3\xa9\"/>"), true },
        { "a declaration that does not end", wrap ("<?xml version=\"1.0\" " + tree), false },
        { "a second declaration", wrap (declaration + declaration + tree), false },
        { "a processing instruction inside an element", wrap ("<V><?x?></V>"), false },
        { "the text that hangs the parser", wrap ("<A><B/<?x?>>"), false },
        { "a comment", wrap ("<V><!-- note --></V>"), false },
        { "a document type", wrap (declaration + "<!DOCTYPE V>" + tree), false },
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
TEST (StateValidation, RefusedChunksLeaveTheProcessorAsItWas)
{
    VelmoraAudioProcessor processor;
    auto* wet = processor.parameters.apvts->getParameter ("Wet_ch0");
    wet->setValueNotifyingHost (0.25f);

    const auto commented = wrap (declaration + "<VELMORA-PARAMETERS><!-- a comment --><PARAM id=\"Topology\" value=\"1\"/></VELMORA-PARAMETERS>");
    processor.setStateInformation (commented.data(), (int) commented.size());
    EXPECT_EQ (wet->getValue(), 0.25f);
    EXPECT_EQ (processor.parameters.topology->getIndex(), 0);

    const auto plain = wrap (declaration + tree);
    processor.setStateInformation (plain.data(), (int) plain.size());
    EXPECT_EQ (wet->getValue(), wet->getDefaultValue());
    EXPECT_EQ (processor.parameters.topology->getIndex(), 1);
}
