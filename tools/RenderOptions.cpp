/*
 * Turns the command line into a RenderOptions value and holds the help text that describes it.
 * Parsing walks the arguments once, collecting options and plain file names, and only afterwards
 * decides from the flags and the number of names which mode applies. Bad input ends in a
 * RenderError made by badInput, so a caller receives either a complete result or an exception.
 * Files are only named here, not opened, and a setting is only split into ID and value without
 * being checked against the processor.
 */
#include "RenderOptions.h"

#include "RenderError.h"

namespace
{
// An absolute path replaces the current directory in getChildFile, so "/tmp/a.wav" stays as it is
// while "a.wav" is looked up in the folder the program was started from.
juce::File resolvePath (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

int parseBlockSize (const juce::String& text)
{
    const auto trimmed = text.trim();
    // Nine digits at most keep the number within an int: 999999999 is below 2147483647. Text that
    // fails this test becomes 0, which the range check below refuses, so "12x", "-5" and an empty
    // value share one error message.
    const auto isWholeNumber = trimmed.isNotEmpty() && trimmed.length() <= 9 && trimmed.containsOnly ("0123456789");
    const auto value = isWholeNumber ? trimmed.getIntValue() : 0;

    if (value < 1 || value > RenderOptions::maxBlockSize)
        throw badInput ("bad block size \"" + text + "\": --block takes a whole number of samples from 1 to "
                        + juce::String (RenderOptions::maxBlockSize));

    return value;
}

void setFileOnce (juce::File& file, const juce::String& option, const juce::String& path)
{
    // A default File stands for "not given yet", which saves a separate flag per option. By
    // contrast, a repeated --block simply takes the last value, and repeated --set options add up.
    if (file != juce::File())
        throw badInput (option + " is given more than once");

    // Reached by "--state=" or an empty quoted argument. An empty path would otherwise resolve to
    // the current directory itself.
    if (path.isEmpty())
        throw badInput (option + " needs a file name");

    file = resolvePath (path);
}
} // namespace

ParameterSetting parseSetting (const juce::String& text)
{
    const auto equals = text.indexOfChar ('=');

    // Refuses text without an equals sign, where the index is -1, and text that starts with one,
    // where it is 0 and the ID would be empty.
    if (equals <= 0)
        throw badInput ("bad setting \"" + text + "\": --set takes ID=VALUE, for example --set Output-Gain_ch0=-6");

    // Split at the first equals sign and trimmed on both sides: "Attack_ch0 = 12.5 ms" gives the
    // ID "Attack_ch0" and the value "12.5 ms".
    return { text.substring (0, equals).trim(), text.substring (equals + 1).trim() };
}

// When several modes are asked for, help wins over the list and the list over the demo. Help
// returns as soon as it is met, so later arguments are not looked at, but an error in an earlier
// argument is still thrown first.
RenderOptions parseRenderOptions (const juce::StringArray& arguments)
{
    RenderOptions options;
    juce::StringArray positional;
    auto demoAsked = false;
    auto listAsked = false;
    auto optionsEnded = false;

    for (int i = 0; i < arguments.size(); ++i)
    {
        // A copy, because the "--option=value" form is cut down to the option's name below.
        auto argument = arguments[i];

        // After "--" every argument is a file name, which allows names that begin with a dash: "--
        // -in.wav out.wav". A single "-" counts as a file name too.
        if (optionsEnded || !argument.startsWith ("-") || argument == "-")
        {
            positional.add (argument);
            continue;
        }

        if (argument == "--")
        {
            optionsEnded = true;
            continue;
        }

        if (argument == "--help" || argument == "-h")
        {
            options.mode = RenderOptions::Mode::help;
            return options;
        }

        if (argument == "--demo")
        {
            demoAsked = true;
            continue;
        }

        if (argument == "--list")
        {
            listAsked = true;
            continue;
        }

        // Both "--option value" and "--option=value".
        juce::String value;
        auto hasInlineValue = false;

        // Splits at the first equals sign, so "--set=Attack_ch0=5" yields "--set" and
        // "Attack_ch0=5". The index must exceed 2 to leave a name after the dashes; "--=x" stays
        // whole and is reported as unknown.
        if (const auto equals = argument.indexOfChar ('='); argument.startsWith ("--") && equals > 2)
        {
            value = argument.substring (equals + 1);
            argument = argument.substring (0, equals);
            hasInlineValue = true;
        }

        // An option added here also needs its own branch in the chain below, whose final else
        // treats whatever is left as --block.
        const auto takesValue = argument == "--set" || argument == "--sidechain" || argument == "--state"
                                || argument == "--save-state" || argument == "--block";

        if (!takesValue)
            throw badInput ("unknown option " + argument);

        if (!hasInlineValue)
        {
            if (i + 1 >= arguments.size())
                throw badInput (argument + " needs a value");

            // Takes the next argument whatever it looks like and steps past it, so "--state
            // --demo" names a state file called "--demo".
            value = arguments[++i];
        }

        if (argument == "--set")
            options.settings.push_back (parseSetting (value));
        else if (argument == "--sidechain")
            setFileOnce (options.sidechain, argument, value);
        else if (argument == "--state")
            setFileOnce (options.state, argument, value);
        else if (argument == "--save-state")
            setFileOnce (options.saveState, argument, value);
        else
            options.blockSize = parseBlockSize (value);
    }

    // Checked after the loop, so a bad option is still reported when --list is present. File names
    // given with it are ignored.
    if (listAsked)
    {
        options.mode = RenderOptions::Mode::listParameters;
        return options;
    }

    // No file names at all means the demo as well. Options such as --set and --block stay in
    // effect, and input remains an empty File, so callers must go by the mode.
    if (demoAsked || positional.isEmpty())
    {
        if (positional.size() > 1)
            throw badInput ("--demo takes at most one OUTPUT, not " + positional.joinIntoString (" "));

        options.mode = RenderOptions::Mode::demo;
        options.output = resolvePath (positional.isEmpty() ? juce::String (defaultDemoOutput) : positional[0]);
        return options;
    }

    // An empty list was handled above, so at least one name is present here. A lone name is taken
    // as INPUT, not as an output for the demo.
    if (positional.size() == 1)
        throw badInput ("missing OUTPUT after INPUT " + positional[0]);

    if (positional.size() > 2)
        throw badInput ("too many files: " + positional.joinIntoString (" ") + " (expected INPUT OUTPUT)");

    // The mode keeps its default value on this path, since the branches that change it have all
    // returned.
    options.input = resolvePath (positional[0]);
    options.output = resolvePath (positional[1]);
    return options;
}

juce::String getUsageText()
{
    // The text is cut into raw strings so that the block limits and the demo's file name come from
    // the constants the parser uses. The piece after the default block size begins with the
    // parenthesis that closes "(default". Option names and their rules are plain text and must be
    // kept in step with parseRenderOptions by hand.
    return juce::String (R"(Usage: velmora-render INPUT OUTPUT [OPTIONS]
       velmora-render [--demo [OUTPUT]] [OPTIONS]
       velmora-render --list | --help

Renders a stereo audio file offline through the Velmora compressor, driving it as a host
does, and writes the result as a 32-bit float WAV file with the input's sample rate and
length.

  INPUT              a stereo WAV (integer, 32 or 64-bit float), AIFF or FLAC file
  OUTPUT             the file to write (always WAV; an existing file is replaced, a link
                     is followed and its target replaced; a device or FIFO such as
                     /dev/null is written to, not replaced)

Options:
  --sidechain FILE   feed FILE to the side-chain input (stereo, at INPUT's sample rate;
                     silence after its end, anything beyond INPUT's length is ignored).
                     Without it the side-chain bus is disabled.
  --set ID=VALUE     set a parameter in its own units (dB, ms, percent, Hz), for example
                     --set Output-Gain_ch0=-6 or --set Attack_ch0="12.5 ms": a finite decimal
                     number, optionally with the unit; choices by name or index
                     (Oversampling=8x, Topology=SideChain), switches and Mid-Side 0 or 1.
                     Repeatable; applied after --state, before playback. Values snap to the
                     parameter's step.
  --state FILE       restore a saved state: the plug-in's binary chunk or its XML text (a
                     value in it that is not a finite number is refused)
  --save-state FILE  write the state (binary chunk) as restored and set
  --block N          block size in samples, 1 to )")
           + juce::String (RenderOptions::maxBlockSize) + " (default " + juce::String (RenderOptions::defaultBlockSize) + R"()
  --demo [OUTPUT]    render the built-in demo (6 s at 48 kHz: drum-like bursts over a
                     sustained tone) to OUTPUT, by default )"
           + defaultDemoOutput + R"( in the current
                     folder; running velmora-render without INPUT does the same
  --list             list the parameter IDs with their ranges and defaults
  --help             show this text

The output is what a host receives: the latency that the plug-in reports (printed, non-zero
with linear-phase oversampling) is NOT compensated, so the output lags by that many samples.
Printed per channel: input and output peak and RMS in dBFS, and the largest gain reduction
that the plug-in's gain meter showed.

The output has the length of the audio that INPUT really holds: when its header claims more
(a cut-off file), a warning says so and only what is there is rendered. Warnings on stderr
also name settings that have no effect (a channel-1 value while linked, a knot that is not
enabled, the side chain without the SideChain topology or the reverse), state values clamped
to their range, state entries of no parameter (ignored), and non-finite input samples
(treated as silence); they leave the exit status as it is.

Exit status: 0 success, 1 bad usage or input, 2 the output or the state cannot be written.
Nothing is written unless the whole render succeeds (a device or FIFO may have received part
of the output when writing fails).
)";
}
