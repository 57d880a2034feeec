#include "StateValidation.h"

#include <cmath>
#include <cstdlib>
#include <string_view>

namespace
{
// The framework's binary wrapper starts with this magic number, little-endian.
constexpr juce::uint32 binaryChunkMagic = 0x21324356;

// The parser recurses once per nesting level, so a deep enough chunk overflows the host's stack.
// Quoted attribute values are skipped, so that a "/>" inside one cannot hide a level.
bool isShallow (std::string_view text)
{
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
            else if (++depth > maxStateDepth)
                return false;
        }
    }

    return true;
}

// A value tree has no text: the framework drops text elements and asserts on them. Our chunks
// hold none, so they are removed, at every level (a parsed chunk is at most maxStateDepth deep).
void removeText (juce::XmlElement& xml)
{
    xml.deleteAllTextElements();

    for (auto* child : xml.getChildIterator())
        removeText (*child);
}
} // namespace

bool isBinaryChunk (const juce::MemoryBlock& data)
{
    return data.getSize() >= 8 && juce::ByteOrder::littleEndianInt (data.getData()) == binaryChunkMagic;
}

// The magic number, the text's length, the text and its terminator.
juce::MemoryBlock wrapAsBinaryChunk (const juce::MemoryBlock& text)
{
    juce::MemoryOutputStream chunk;
    chunk.writeInt ((int) binaryChunkMagic);
    chunk.writeInt ((int) text.getSize());
    chunk.write (text.getData(), text.getSize());
    chunk.writeByte (0);
    return chunk.getMemoryBlock();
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

// The framework turns any text into a float, NaN and infinity included, and would hand that to
// the audio thread. An entry whose value is not a finite number is dropped, so that parameter
// is treated as missing from the chunk. The others are written back as the framework writes
// numbers (our own chunks come out unchanged): its number parser overflows on exponents with
// many digits. Text elements go first.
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

bool isValidPresetName (const juce::String& name)
{
    if (name.trim().isEmpty() || name.length() > maxPresetNameLength)
        return false;

    for (auto p = name.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029)
            return false;
    }

    return true;
}
