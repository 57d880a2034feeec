/*
 * Exercises the reading, writing, listing and locating of preset files on a real temporary folder.
 * The fixture saves one processor's state as a binary chunk and as the XML inside it, and the
 * tests write these, or damaged variants, to files. What readPresetFile returns is either applied
 * to a fresh processor and compared value by value, or must be a null state with a message. The
 * last tests cover the user folder, the sorted listing and a write that fails.
 */
#include "PluginProcessor.h"
#include "PresetFiles.h"

#include "PlainValues.h"
#include "ProcessorState.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using testsupport::allValues;
using testsupport::saveState;

// Googletest builds a new fixture for each test, so each has its own folder and processor, and
// file names may repeat between tests.
class PresetFilesTest : public ::testing::Test
{
protected:
    PresetFilesTest()
    {
        // createTempFile only picks an unused name, so the folder has to be made before anything
        // is written into it.
        folder.createDirectory();
        // Two values away from their defaults of 20 and 10, so that a load which changes nothing
        // cannot pass for a good one.
        testsupport::setPlain (*processor.parameters.apvts, "Attack_ch0", 3.5f);
        testsupport::setPlain (*processor.parameters.apvts, "Sidechain-HP-Cutoff_ch0", 150.0f);
        // Taken after the values are set; the XML is then extracted from this same chunk, so both
        // forms hold one state.
        chunk = saveState (processor);
        xmlText = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize())->toString();
    }

    ~PresetFilesTest() override { folder.deleteRecursively(); }

    juce::File write (const juce::String& name, const juce::MemoryBlock& data)
    {
        const auto file = folder.getChildFile (name);
        file.replaceWithData (data.getData(), data.getSize());
        return file;
    }

    juce::File writeText (const juce::String& name, const juce::String& text)
    {
        const auto file = folder.getChildFile (name);
        // The arguments ask for UTF-8 without a byte order mark and leave the line endings as they
        // are, so the file holds just the given text.
        file.replaceWithText (text, false, false, nullptr);
        return file;
    }

    // The saved XML with one entry's value replaced.
    juce::String withValue (const juce::String& id, const juce::String& value) const
    {
        // Parses a new copy on each call, which leaves xmlText as it was for the next case. The
        // value is set as text, so "nan" or "loud" can stand where a number belongs.
        auto xml = juce::parseXML (xmlText);
        for (auto* child : xml->getChildIterator())
            if (child->getStringAttribute ("id") == id)
                child->setAttribute ("value", value);
        return xml->toString();
    }

    const juce::File folder = juce::File::createTempFile ("velmora-preset-files");
    VelmoraAudioProcessor processor;
    juce::MemoryBlock chunk;
    juce::String xmlText;
};
} // namespace

// Both forms that velmora-render reads load: the chunk that the window and --save-state write
// and the XML inside it.
TEST_F (PresetFilesTest, theSavedChunkAndItsXmlLoadWithTheirValues)
{
    for (const auto& file : { write ("chunk.velmora", chunk), writeText ("text.velmora", xmlText) })
    {
        SCOPED_TRACE (file.getFileName());
        // The tree comes from the fixture's processor, but the state is applied to another one, so
        // the comparison below shows what the file carried.
        const auto contents = readPresetFile (file, *processor.parameters.apvts);
        ASSERT_NE (contents.state, nullptr) << contents.error;
        EXPECT_TRUE (contents.error.isEmpty());

        VelmoraAudioProcessor loaded;
        loaded.applyPreset (*contents.state, "loaded");
        EXPECT_EQ (allValues (loaded), allValues (processor));
    }
}

// A file saved by the build before the side chain existed loads: what it lacks takes the
// defaults, as a host's restore of it does.
TEST_F (PresetFilesTest, aStateOfAnOlderBuildLoadsAsTheHostRestoresIt)
{
    const auto old = juce::File (VELMORA_FUZZ_DIR).getChildFile ("before-sidechain/unlinked-channels.state");
    // Stops with a clear failure if the stored state is not where it is expected, instead of
    // comparing two processors at their defaults.
    ASSERT_TRUE (old.existsAsFile());
    const auto contents = readPresetFile (old, *processor.parameters.apvts);
    ASSERT_NE (contents.state, nullptr) << contents.error;

    // The same file goes by two ways into two fresh processors: as a preset into one, as a host's
    // saved data into the other.
    VelmoraAudioProcessor loaded, restored;
    loaded.applyPreset (*contents.state, "old");
    juce::MemoryBlock data;
    old.loadFileAsData (data);
    restored.setStateInformation (data.getData(), (int) data.getSize());
    EXPECT_EQ (allValues (loaded), allValues (restored));
}

// Each broken or hostile file is refused with a message that names it and says why, and loads
// nothing.
TEST_F (PresetFilesTest, aBrokenOrHostileFileIsRefusedWithAMessageSayingWhy)
{
    const auto cut = [this] (size_t bytes)
    {
        // Copies the first bytes of the chunk, so the count must not exceed the chunk's size.
        juce::MemoryBlock part (chunk.getData(), bytes);
        return part;
    };
    // One byte over the limit. It is filled with zeros, yet the message must give the size as the
    // reason and not the contents.
    juce::MemoryBlock huge ((size_t) maxPresetFileBytes + 1, true);
    juce::String deep = "<VELMORA-PARAMETERS>";
    for (int i = 0; i < 100; ++i)
        deep << "<a>";
    juce::MemoryBlock brokenUtf8;
    // The byte 0xC3 opens a two-byte UTF-8 sequence, but a quote follows it. The length of 37
    // counts the text without its terminating null.
    brokenUtf8.append ("<VELMORA-PARAMETERS Preset-Name=\"\xc3\"/>", 37);

    struct Case
    {
        const char* name;
        // A function rather than a file, so that a row's file is written only when the loop
        // reaches that row.
        std::function<juce::File()> make;
        const char* because;
    };
    // The last column is a part of the expected message, not all of it, so the wording around it
    // may change freely.
    const Case table[] = {
        { "missing", [this]
          { return folder.getChildFile ("missing.velmora"); },
          "no such file" },
        { "empty", [this]
          { return writeText ("empty.velmora", {}); },
          "empty" },
        { "huge", [&]
          { return write ("huge.velmora", huge); },
          "larger than a preset can be" },
        { "plain text", [this]
          { return writeText ("text.velmora", "compress everything, please"); },
          "neither a saved Velmora state nor XML" },
        { "random bytes", [this]
          {
              // The fixed seed gives the same noise in each run, so a failure can be repeated.
              juce::MemoryBlock noise (4096);
              juce::Random random (7);
              random.fillBitsRandomly (noise.getData(), noise.getSize());
              return write ("noise.velmora", noise); },
          "neither a saved Velmora state nor XML" },
        { "chunk cut in half", [&]
          { return write ("half.velmora", cut (chunk.getSize() / 2)); },
          "cut short" },
        { "chunk cut to its header", [&]
          { return write ("header.velmora", cut (8)); },
          "cut short" },
        { "XML cut short", [this]
          { return writeText ("cut.velmora", xmlText.substring (0, xmlText.length() - 30)); },
          "cut short" },
        { "XML cut after an entry", [this]
          { return writeText ("entry.velmora", xmlText.upToLastOccurrenceOf ("/>", true, false)); },
          "cut short" },
        { "XML cut in the root's start tag", [this]
          { return writeText ("start.velmora", "<VELMORA-PARAMETERS Editor-Scale=\""); },
          "cut short" },
        { "cut in a UTF-8 sequence", [&]
          { return write ("utf8.velmora", brokenUtf8); },
          "neither" },
        { "another plug-in's state", [this]
          { return writeText ("other.velmora", "<OTHER-PLUGIN><PARAM id=\"Attack_ch0\" value=\"1\"/></OTHER-PLUGIN>"); },
          "holds <OTHER-PLUGIN>, not a Velmora state" },
        { "a document type", [this]
          { return writeText ("doctype.velmora", "<!DOCTYPE x [<!ENTITY a \"b\">]>" + xmlText); },
          "neither" },
        { "nested a hundred deep", [&]
          { return writeText ("deep.velmora", deep); },
          "neither" },
        { "NaN", [this]
          { return writeText ("nan.velmora", withValue ("Attack_ch0", "nan")); },
          "Attack_ch0 has the value \"nan\", which is not a finite number" },
        { "infinity", [this]
          { return writeText ("inf.velmora", withValue ("Y_k5_ch0", "-inf")); },
          "not a finite number" },
        { "a word", [this]
          { return writeText ("word.velmora", withValue ("Wet_ch0", "loud")); },
          "not a finite number" },
        { "out of range", [this]
          { return writeText ("range.velmora", withValue ("Wet_ch0", "400")); },
          "Wet_ch0 = 400 lies outside its range" },
        { "unknown ID", [this]
          { return writeText ("unknown.velmora", xmlText.replace ("\"Attack_ch1\"", "\"Attack_ch7\"")); },
          "unknown parameter \"Attack_ch7\"" },
        { "an ID twice", [this]
          { return writeText ("twice.velmora", xmlText.replace ("\"Attack_ch1\"", "\"Attack_ch0\"")); },
          "sets Attack_ch0 twice" },
    };

    for (const auto& c : table)
    {
        SCOPED_TRACE (c.name);
        // Writes the file, except in the "missing" row, which only names a path that was never
        // created.
        const auto file = c.make();
        const auto contents = readPresetFile (file, *processor.parameters.apvts);
        EXPECT_EQ (contents.state, nullptr);
        // The file name and the reason are checked apart, so a failure shows which of the two the
        // message lacks.
        EXPECT_TRUE (contents.error.contains (file.getFileName())) << contents.error;
        EXPECT_TRUE (contents.error.contains (c.because)) << contents.error;
    }
}

TEST_F (PresetFilesTest, theUserFolderFollowsXdgDataHomeWhenItIsAbsolute)
{
    // The variable belongs to the whole process, so it is kept here and put back below for the
    // tests that follow.
    const auto saved = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    // Only the absolute path is followed; a relative or empty one falls back to .local/share in
    // the home folder.
    const std::pair<const char*, juce::File> table[] = {
        { "/tmp/velmora-data", juce::File ("/tmp/velmora-data/Velmora/Presets") },
        { "relative/data", home.getChildFile (".local/share/Velmora/Presets") },
        { "", home.getChildFile (".local/share/Velmora/Presets") },
    };

    for (const auto& [value, expected] : table)
    {
        SCOPED_TRACE (value);
        setenv ("XDG_DATA_HOME", value, 1);
        // EXPECT rather than ASSERT, so that a mismatch still reaches the lines that restore the
        // variable.
        EXPECT_EQ (getUserPresetFolder(), expected);
    }

    setenv ("XDG_DATA_HOME", saved.toRawUTF8(), 1);
    // An empty saved value is taken to mean that the variable was not set, so it is removed rather
    // than left empty.
    if (saved.isEmpty())
        unsetenv ("XDG_DATA_HOME");
}

// Only preset files are listed, sorted by name whatever their case.
TEST_F (PresetFilesTest, theFolderListsItsPresetFilesByName)
{
    for (const auto* name : { "b.velmora", "A.velmora", "c.txt", "C.velmora" })
        writeText (name, xmlText);
    // A folder whose name ends like a preset's must not be listed.
    folder.getChildFile ("sub.velmora").createDirectory();

    juce::StringArray names;
    for (const auto& file : findPresetFiles (folder))
        names.add (file.getFileName());
    // Sorting by character code would put "C.velmora" before "b.velmora".
    EXPECT_EQ (names, (juce::StringArray{ "A.velmora", "b.velmora", "C.velmora" }));
}

// A write that fails leaves the file that was there; a good one replaces it.
TEST_F (PresetFilesTest, writingReplacesAFileWholeOrLeavesItAlone)
{
    const auto file = writeText ("kept.velmora", "old");
    EXPECT_TRUE (writePresetFile (file, chunk).wasOk());
    juce::MemoryBlock written;
    file.loadFileAsData (written);
    EXPECT_EQ (written, chunk);

    const auto readOnly = folder.getChildFile ("read-only");
    readOnly.createDirectory();
    const auto inside = readOnly.getChildFile ("p.velmora");
    inside.replaceWithText ("old");
    // Only the folder becomes read-only, not the file in it. Overwriting the file in place could
    // still succeed, so the expected failure means that the write needs to change the folder.
    readOnly.setReadOnly (true);
    const auto result = writePresetFile (inside, chunk);
    // Made writable again before the checks, so that the fixture can delete the folder whatever
    // their outcome.
    readOnly.setReadOnly (false);
    if (::geteuid() != 0) // root writes anywhere
    {
        EXPECT_TRUE (result.failed());
        EXPECT_EQ (inside.loadFileAsString(), "old");
    }
}
