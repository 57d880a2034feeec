#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/**
    The checks that a host's state chunk passes on its way into the parameter tree. Chunks are
    untrusted: JUCE's XML parser may only see text that it handles safely, and the tree only
    values that are finite numbers. Plain functions of their arguments; any thread.
*/

/** The deepest nesting a chunk may have; our own chunks are two levels deep. */
inline constexpr int maxStateDepth = 32;

/** True when `data` starts as the framework's binary wrapper does: its magic number, and room for
    the text's length after it. Says nothing about the text. */
[[nodiscard]] bool isBinaryChunk (const juce::MemoryBlock& data);

/** XML text in the framework's binary wrapper, as getXmlFromBinary reads it, so that a file of
    plain text passes the same checks as a saved chunk. */
[[nodiscard]] juce::MemoryBlock wrapAsBinaryChunk (const juce::MemoryBlock& text);

/** True when `data` is the framework's binary wrapper (a magic number, the text's length, the
    text) around text that the framework's XML parser reads safely: valid UTF-8, no "<?" or "<!"
    after the leading XML declaration, and no element deeper than maxStateDepth. Reads no byte
    beyond `sizeInBytes`, and of the text only as much as the parser would read. */
[[nodiscard]] bool isSafeToParse (const void* data, int sizeInBytes);

/** The text as a number, when it is one finite number and nothing else but surrounding space. */
[[nodiscard]] std::optional<double> parseFiniteNumber (const juce::String& text);

/** Readies a parsed chunk for the parameter tree: removes text elements at every level, drops
    the child entries whose "value" is not a finite number, and writes the other values back as
    the framework writes numbers. */
void sanitiseValues (juce::XmlElement& xml);

/** The longest preset name, in characters, that a saved state may carry. */
inline constexpr int maxPresetNameLength = 64;

/** True for a name that may be shown as a preset's: 1 to maxPresetNameLength characters, not
    all space, without control characters. */
[[nodiscard]] bool isValidPresetName (const juce::String& name);
