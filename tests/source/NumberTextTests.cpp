/*
 * Feeds parseNumberText pairs of text and suffix and checks the optional number it returns. The
 * first test's table holds texts that must give an exact value, the second's holds texts that must
 * give nothing at all. Both loop over their table and parse one row at a time, so a new case is
 * just another row, with no state carried between rows.
 */
#include "NumberText.h"

#include <gtest/gtest.h>

#include <vector>

TEST (NumberText, takesOneFiniteDecimalNumberWithOptionalSpaceSignExponentAndTheBoxsSuffix)
{
    struct Case
    {
        const char* text;
        const char* suffix;
        double expected;
    };

    const std::vector<Case> cases{
        { "12.5", "", 12.5 },
        { "  -3 ", "", -3.0 },
        { "+7", "", 7.0 },
        { ".5", "", 0.5 },
        { "5.", "", 5.0 },
        { "1e3", "", 1000.0 },
        { "2.5E-2", "", 0.025 },
        { "1e-320", "", 1e-320 },
        { "1e300", "", 1e300 },
        { "12.5ms", "ms", 12.5 },
        { "12.5 ms ", "ms", 12.5 },
        { "-6 dB", "dB", -6.0 },
        { "3 dB/dB", "dB/dB", 3.0 },
        { "40%", "%", 40.0 },
        { "40", "%", 40.0 },
    };

    for (const auto& c : cases)
    {
        // Names the row in a failure message, quoted so that leading and trailing spaces show.
        SCOPED_TRACE (juce::String ("\"") + c.text + "\" with suffix \"" + c.suffix + "\"");
        const auto value = parseNumberText (c.text, c.suffix);
        // Dereferencing an empty optional is undefined, so a refusal ends the test here.
        ASSERT_TRUE (value.has_value());
        // The comparison is exact: 1e-320, below the smallest normal double, must not be flushed
        // to zero.
        EXPECT_EQ (*value, c.expected);
    }
}

TEST (NumberText, refusesEverythingElse)
{
    struct Case
    {
        const char* text;
        const char* suffix;
    };

    const std::vector<Case> cases{
        { "", "" },
        { "   ", "" },
        { "abc", "" },
        { "nan", "" },
        { "NaN", "" },
        { "-nan", "" },
        { "inf", "" },
        { "-inf", "" },
        { "infinity", "" },
        { "1e400", "" },
        { "-1e400", "" },
        { "0x10", "" },
        { "12,5", "" },
        { "--3", "" },
        { "+-3", "" },
        { "1e", "" },
        { "1e+", "" },
        { ".", "" },
        { "-", "" },
        { "3 4", "" },
        { "1.2.3", "" },
        { "12abc", "" },
        // A unit other than the box's own, the suffix alone or twice, or before the number.
        { "0.5 s", "ms" },
        { "12 dB", "ms" },
        { "12 ms", "" },
        { "ms", "ms" },
        { "12 ms ms", "ms" },
        { "ms 12", "ms" },
        { "nan ms", "ms" },
        { "inf%", "%" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("\"") + c.text + "\" with suffix \"" + c.suffix + "\"");
        EXPECT_FALSE (parseNumberText (c.text, c.suffix).has_value());
    }
}
