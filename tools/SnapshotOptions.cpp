/*
 * Turns the command line of velmora-snapshot into one SnapshotOptions value, or throws at the
 * first argument it cannot accept. The arguments are walked once, from left to right. Numbers go
 * through small parsers that check form and range, then through a helper that refuses a second
 * value for the same option, while --set may repeat and keeps its order. Paths are only resolved
 * against the current folder; whether the files exist is left to the code that opens them. The
 * drawing code relies on the ranges kept here and does not test them again.
 */
#include "SnapshotOptions.h"

#include "RenderError.h"

#include <cmath>

namespace
{
// Returns nothing for text that is not a finite number, so that each caller can word its own
// message.
std::optional<double> parseNumber (const juce::String& text)
{
    const auto trimmed = text.trim();
    // The conversion below would turn empty text into 0 and stop quietly at the first foreign
    // character, so "4x" and words such as "nan" are refused here.
    if (trimmed.isEmpty() || !trimmed.containsOnly ("0123456789.-+eE"))
        return std::nullopt;

    const auto value = trimmed.getDoubleValue();
    // The characters of "1e999" are all allowed, yet its value overflows to infinity, which would
    // pass a check that has only a lower bound.
    return std::isfinite (value) ? std::optional (value) : std::nullopt;
}

// The result still counts from 1; drawWindow subtracts 1 when it selects the knot.
int parseKnot (const juce::String& text)
{
    const auto value = parseNumber (text);
    // "4.0" equals its floor and is accepted as 4, while "4.5" is refused rather than rounded. The
    // range check also makes the cast to int exact.
    if (!value.has_value() || *value != std::floor (*value) || *value < 1.0 || *value > 8.0)
        throw badInput ("bad knot \"" + text + "\": --knot takes a knot number from 1 to 8");

    return (int) *value;
}

float parseZoom (const juce::String& text)
{
    const auto value = parseNumber (text);
    if (!value.has_value() || *value < 1.0 || *value > 10000.0)
        throw badInput ("bad zoom \"" + text + "\": --zoom takes a magnification from 1 to 10000");

    return (float) *value;
}

juce::Point<float> parseHover (const juce::String& text)
{
    const auto comma = text.indexOfChar (',');
    // A missing comma gives -1 and a leading one gives 0, so both leave x and y empty. "200,150"
    // splits at index 3 into "200" and "150"; in "1,2,3" the second part is "2,3", which
    // parseNumber refuses for its comma.
    const auto x = comma > 0 ? parseNumber (text.substring (0, comma)) : std::nullopt;
    const auto y = comma > 0 ? parseNumber (text.substring (comma + 1)) : std::nullopt;

    // Both edges are included, so 0,0 and 708,772 are accepted. The limits are those of the
    // unscaled window, whatever --scale says.
    if (!x.has_value() || !y.has_value() || *x < 0.0 || *x > 708.0 || *y < 0.0 || *y > 772.0)
        throw badInput ("bad pointer position \"" + text + "\": --hover takes X,Y in the window's 708 x 772 pixels, for example --hover 200,150");

    return { (float) *x, (float) *y };
}

// Yields a percentage, not a factor: 150 stays 150 here and becomes 1.5 in drawWindow.
int parseScale (const juce::String& text)
{
    const auto value = parseNumber (text);
    if (!value.has_value() || *value != std::floor (*value) || *value < 75.0 || *value > 200.0)
        throw badInput ("bad scale \"" + text + "\": --scale takes a whole percentage from 75 to 200");

    return (int) *value;
}

void setFileOnce (juce::File& file, const juce::String& option, const juce::String& path)
{
    // A default File stands for "not given yet", so no separate flag is needed.
    if (file != juce::File())
        throw badInput (option + " is given more than once");

    // An empty path would resolve to the current folder itself.
    if (path.isEmpty())
        throw badInput (option + " needs a file name");

    // An absolute path is kept as it is; only a relative one is joined to the current folder.
    file = juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

// The value is parsed before this is called, so a second --knot with 9 is reported as a bad knot,
// not as a repetition.
template <typename T>
void setOnce (std::optional<T>& value, const juce::String& option, T parsed)
{
    if (value.has_value())
        throw badInput (option + " is given more than once");

    value = parsed;
}
} // namespace

SnapshotOptions parseSnapshotOptions (const juce::StringArray& arguments)
{
    SnapshotOptions options;
    juce::StringArray positional;
    // Kept apart from options.scalePercent, which already holds its default: otherwise "--scale
    // 100" given twice could not be told from never given.
    std::optional<int> scale;

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        // Help ends the parsing at once, so faults after it are not reported, but a fault before
        // it has already thrown.
        if (argument == "--help" || argument == "-h")
        {
            options.help = true;
            return options;
        }

        // A single dash does not make an option: apart from -h, such text counts as a file name.
        if (!argument.startsWith ("--"))
        {
            positional.add (argument);
            continue;
        }

        if (argument == "--history")
        {
            options.history = true;
            continue;
        }

        if (argument == "--sidechain-panel")
        {
            options.sidechainPanel = true;
            continue;
        }

        if (argument == "--preset-panel")
        {
            options.presetPanel = true;
            continue;
        }

        // This list must match the chain below, whose last branch takes whatever is left as
        // --scale. A name added only here would be parsed as a scale.
        static const juce::StringArray withValue{ "--state", "--set", "--knot", "--zoom", "--hover", "--scale", "--input" };
        if (!withValue.contains (argument))
            throw badInput ("unknown option " + argument);

        if (i + 1 >= arguments.size())
            throw badInput (argument + " needs a value");

        // Moving i on consumes the value, so it is never looked at as an option, even when it
        // starts with "--".
        const auto value = arguments[++i];

        if (argument == "--state")
            setFileOnce (options.state, argument, value);
        else if (argument == "--input")
            setFileOnce (options.input, argument, value);
        else if (argument == "--set")
            options.settings.push_back (parseSetting (value));
        else if (argument == "--knot")
            setOnce (options.knot, argument, parseKnot (value));
        else if (argument == "--zoom")
            setOnce (options.zoom, argument, parseZoom (value));
        else if (argument == "--hover")
            setOnce (options.hover, argument, parseHover (value));
        else
            setOnce (scale, argument, parseScale (value));
    }

    // Checked after the loop because OUTPUT may stand before, between or after the options.
    if (positional.size() != 1)
        throw badInput (positional.isEmpty() ? juce::String ("no OUTPUT.png given") : "one OUTPUT.png expected, got " + juce::String (positional.size()) + " file names");

    options.output = juce::File::getCurrentWorkingDirectory().getChildFile (positional[0]);
    options.scalePercent = scale.value_or (SnapshotOptions::defaultScalePercent);
    return options;
}

// The limits and defaults are written out here as plain text, so a change to a parser's range or
// to defaultScalePercent has to be repeated in it.
juce::String getSnapshotUsageText()
{
    return "velmora-snapshot: draws the plug-in window into a PNG file, as a host would show it.\n"
           "\n"
           "    velmora-snapshot OUTPUT.png [--state FILE] [--set ID=VALUE]... [--knot N] [--zoom Z]\n"
           "                     [--hover X,Y] [--scale PERCENT] [--input FILE] [--history]\n"
           "                     [--sidechain-panel] [--preset-panel]\n"
           "\n"
           "  --state FILE     a saved state (the plug-in's chunk or its XML), applied first\n"
           "  --set ID=VALUE   a parameter in its own units, after the state (velmora-render --list)\n"
           "  --input FILE     stereo WAV, AIFF or FLAC played for up to 3 s before drawing, so that\n"
           "                   the meters and level markers show real values; the demo by default\n"
           "  --knot N         the knot selected in the graph and the knot panel, 1 to 8 (default 4)\n"
           "  --zoom Z         the graph's magnification, 1 to 10000, about the selected knot\n"
           "  --hover X,Y      the pointer's position in the window's 708 x 772 pixels; without it the\n"
           "                   pointer is away, so the knots and the readout are hidden\n"
           "  --scale PERCENT  the window's size, 75 to 200 (default 100: 708 x 772 pixels)\n"
           "  --history        shows the level history over the graph, with what was played in it\n"
           "  --sidechain-panel  opens the side-chain panel over the graph: the detector filters'\n"
           "                     response, their slopes and link, listen and the lookahead\n"
           "  --preset-panel     opens the preset panel over the graph: the current preset, the\n"
           "                     factory presets, the user preset folder, A/B and undo\n"
           "\n"
           "Exit status: 0 success, 1 bad usage or input, 2 the picture cannot be written; nothing is\n"
           "written on failure.\n";
}
