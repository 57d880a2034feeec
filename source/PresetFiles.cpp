/*
 * Turns preset files into checked parameter trees and writes saved states back to disk. Reading is
 * a chain of refusals, from cheap checks on the file's size to the XML's structure and then its
 * parameter entries, so that each step may rely on the ones before it. Both accepted forms, binary
 * chunk and plain XML, are brought to the chunk form first and share the remaining path. A failure
 * comes back as a sentence for the user, and nothing here changes the parameter tree it checks
 * against.
 */
#include "PresetFiles.h"

#include "StateValidation.h"

#include <set>

namespace
{
// Whole bytes below 1 MiB, one decimal from there on: 1572864 gives "1.5 MB".
juce::String describeSize (juce::int64 bytes)
{
    return bytes >= 1024 * 1024 ? juce::String ((double) bytes / (1024.0 * 1024.0), 1) + " MB" : juce::String (bytes) + " bytes";
}

// Why the parameter entries cannot be used, or nothing.
juce::String checkParameters (const juce::XmlElement& state, const juce::AudioProcessorValueTreeState& tree)
{
    std::set<juce::String> seen;

    for (const auto* child : state.getChildIterator())
    {
        // Only direct children of the root are looked at; other tags pass unchecked.
        if (!child->hasTagName ("PARAM"))
            continue;

        const auto id = child->getStringAttribute ("id");
        const auto* parameter = tree.getParameter (id);

        if (parameter == nullptr)
            return "it sets an unknown parameter \"" + id.substring (0, 40) + "\"";

        // The ID is recorded before the value is looked at, so an entry without a value still
        // counts towards a duplicate.
        if (!seen.insert (id).second)
            return "it sets " + id + " twice";

        // Without a value the parameter takes its default, as in a host's restore.
        if (!child->hasAttribute ("value"))
            continue;

        const auto text = child->getStringAttribute ("value");
        const auto value = parseFiniteNumber (text);

        if (!value)
            return id + " has the value \"" + text.substring (0, 40) + "\", which is not a finite number";

        // As the tree holds it: a float, so that a range's end written back is inside it.
        const auto& range = parameter->getNormalisableRange();
        // Both ends are allowed. With an end of 0.7f, about 0.69999999, the text "0.7" would
        // compare as larger if it stayed a double.
        if ((float) *value < range.start || (float) *value > range.end)
            return id + " = " + text.substring (0, 40) + " lies outside its range, " + juce::String (range.start) + " to " + juce::String (range.end);
    }

    return {};
}
} // namespace

juce::File getUserPresetFolder()
{
    const auto dataHome = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    const auto base = juce::File::isAbsolutePath (dataHome) ? juce::File (dataHome)
                                                            : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share");
    return base.getChildFile ("Velmora").getChildFile ("Presets");
}

juce::Array<juce::File> findPresetFiles (const juce::File& folder)
{
    auto files = folder.findChildFiles (juce::File::findFiles, false, juce::String ("*") + presetFileExtension);
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
               { return a.getFileName().compareIgnoreCase (b.getFileName()) < 0; });
    return files;
}

PresetFileContents readPresetFile (const juce::File& file, const juce::AudioProcessorValueTreeState& tree)
{
    // A refusal carries a null state and a message, a success the reverse.
    const auto refuse = [&file] (const juce::String& why)
    { return PresetFileContents{ nullptr, "Cannot load " + file.getFileName() + ": " + why + "." }; };

    if (!file.existsAsFile())
        return refuse ("there is no such file");

    // Checked before loading, so that an oversized file is never read into memory.
    const auto size = file.getSize();
    if (size > maxPresetFileBytes)
        return refuse ("it is " + describeSize (size) + ", larger than a preset can be (" + describeSize (maxPresetFileBytes) + ")");

    juce::MemoryBlock data;
    if (!file.loadFileAsData (data))
        return refuse ("it cannot be read");

    if (data.isEmpty())
        return refuse ("it is empty");

    // A chunk has eight bytes before its text, the last four being the text's length in
    // little-endian order. A 100-byte binary file may therefore claim at most 92 bytes of text.
    const auto binary = isBinaryChunk (data);
    const auto chunk = binary ? data : wrapAsBinaryChunk (data);
    const auto neither = "it is neither a saved Velmora state nor XML that Velmora reads";

    // The chunk's text as long as it says, which a cut-off file is not.
    if (binary && (juce::int64) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data.getData(), 4)) > (juce::int64) data.getSize() - 8)
        return refuse ("it is cut short: the saved state says it is longer than the file");

    if (!isSafeToParse (chunk.getData(), (int) chunk.getSize()))
        return refuse (neither);

    // The framework's parser takes an element cut off in its start tag or before its end tag
    // for a whole one, so the text must close its root itself.
    const auto text = juce::String::fromUTF8 (static_cast<const char*> (chunk.getData()) + 8, (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (chunk.getData(), 4))).trim();

    if (!text.startsWithChar ('<'))
        return refuse (neither);

    auto xml = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());

    // The null test must come first, since the tag name is read from the result. A closing "/>"
    // counts only for a childless root: <A><B/> also ends that way, but leaves A open.
    if (xml == nullptr || !(text.endsWith ("</" + xml->getTagName() + ">") || (text.endsWith ("/>") && xml->getNumChildElements() == 0)))
        return refuse ("it is damaged or cut short: not well-formed XML");

    if (!xml->hasTagName (tree.state.getType().toString()))
        return refuse ("it holds <" + xml->getTagName().substring (0, 40) + ">, not a Velmora state");

    if (const auto why = checkParameters (*xml, tree); why.isNotEmpty())
        return refuse (why);

    // Works on the parsed tree in place, before ownership passes to the caller.
    sanitiseValues (*xml);
    return { std::move (xml), {} };
}

juce::Result writePresetFile (const juce::File& file, const juce::MemoryBlock& chunk)
{
    // Must precede the temporary file, which is created beside the target.
    if (!file.getParentDirectory().createDirectory())
        return juce::Result::fail ("Cannot create the folder " + file.getParentDirectory().getFullPathName() + ".");

    // Its destructor deletes the temporary file on the early returns below.
    juce::TemporaryFile temporary (file);

    if (!temporary.getFile().replaceWithData (chunk.getData(), chunk.getSize()))
        return juce::Result::fail ("Cannot write " + file.getFullPathName() + ": the disk may be full or the folder read-only.");

    if (!temporary.overwriteTargetFileWithTemporary())
        return juce::Result::fail ("Cannot replace " + file.getFullPathName() + ".");

    return juce::Result::ok();
}
