/*
 * Measures how much of the trimmed text is a decimal number with a scanner of its own, and lets
 * strtod convert it only when that is the whole text.
 */
#include "NumberText.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>

namespace
{
bool isDigit (char c)
{
    // The cast keeps UTF-8 bytes above 127 from reaching isdigit as negative values, where its
    // behaviour is undefined.
    return std::isdigit ((unsigned char) c) != 0;
}

// The length of the decimal number at the start of `text`, 0 when there is none. strtod alone
// would also take "nan", "inf" and hexadecimal numbers.
size_t decimalNumberLength (const std::string& text)
{
    size_t i = 0;

    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;

    // Counted across both sides of the point, so "5." and ".5" pass but "." does not.
    size_t digits = 0;

    for (; i < text.size() && isDigit (text[i]); ++i)
        ++digits;

    if (i < text.size() && text[i] == '.')
        for (++i; i < text.size() && isDigit (text[i]); ++i)
            ++digits;

    if (digits == 0)
        return 0;

    if (i < text.size() && (text[i] == 'e' || text[i] == 'E'))
    {
        auto exponent = i + 1;

        if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-'))
            ++exponent;

        // An exponent without digits stays out of the length: "2e+" gives 1 of 3 characters, so
        // the caller refuses it.
        if (exponent < text.size() && isDigit (text[exponent]))
        {
            for (i = exponent; i < text.size() && isDigit (text[i]); ++i)
            {
            }
        }
    }

    return i;
}
} // namespace

std::optional<double> parseNumberText (const juce::String& text, const juce::String& suffix)
{
    auto trimmed = text.trim();

    if (suffix.isNotEmpty() && trimmed.endsWith (suffix))
        trimmed = trimmed.dropLastCharacters (suffix.length()).trimEnd();

    const auto utf8 = trimmed.toStdString();
    const auto length = decimalNumberLength (utf8);

    if (length == 0 || length != utf8.size())
        return std::nullopt;

    const auto value = std::strtod (utf8.c_str(), nullptr);

    // "1e999" passes the scan but overflows to infinity here.
    if (!std::isfinite (value))
        return std::nullopt;

    return value;
}
