#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/**
    The rule for a number typed as text: the whole text, apart from surrounding space, is one
    finite decimal number (an optional sign, digits with an optional point and fraction, an
    optional exponent), optionally followed by `suffix`. Anything else gives no value: empty
    text, letters, "nan", "inf", hexadecimal, a decimal comma, another unit. Any thread.
*/
[[nodiscard]] std::optional<double> parseNumberText (const juce::String& text, const juce::String& suffix = {});
