/*
 * Turns ID and value texts into parameter changes on an audio processor, and puts ranges, defaults
 * and current values into words for messages and the listing. A setting is matched to a parameter
 * by its ID, then parsed as a choice, a switch or a plain number; what does not fit is thrown as
 * an error that names the accepted values. Settings are all resolved before the first one is
 * applied. The two functions that collect warnings read the processor's present values, so they
 * belong after the settings or the state have been applied.
 */
#include "ParameterSettings.h"

#include "NumberText.h"
#include "RenderError.h"
#include "StateValidation.h"

#include <cmath>
#include <iomanip>
#include <sstream>

namespace
{
juce::String formatNumber (float value)
{
    // Seven significant digits show every step of these ranges without float noise.
    std::ostringstream stream;
    // For example, 0.1f is really about 0.100000001 but prints as 0.1.
    stream << std::setprecision (7) << value;
    return stream.str();
}

bool isSwitch (const juce::RangedAudioParameter& parameter)
{
    if (dynamic_cast<const juce::AudioParameterBool*> (&parameter) != nullptr)
        return true;

    // A float parameter from 0 to 1 in steps of 1 can only be off or on, so it is treated like a
    // bool. The exact comparisons work because 0 and 1 have exact float values.
    const auto& range = parameter.getNormalisableRange();
    return dynamic_cast<const juce::AudioParameterFloat*> (&parameter) != nullptr
           && range.start == 0.0f && range.end == 1.0f && range.interval == 1.0f;
}

// The plug-in gives its parameters no unit labels; these are the units the values are in.
juce::String getUnit (const juce::String& id)
{
    // The whole ID when it has no underscore. "Attack_ch1" gives "Attack" and so ms, "X_k2_ch0"
    // gives "X" and so dB; an ID that matches no case below has an empty unit.
    const auto base = id.upToFirstOccurrenceOf ("_", false, false);

    if (base == "Input-Gain" || base == "Output-Gain" || base == "X" || base == "Y")
        return "dB";

    if (base == "Smoothing-Time" || base == "Attack" || base == "Release" || base == "Lookahead")
        return "ms";

    if (base == "Sidechain-HP-Cutoff" || base == "Sidechain-LP-Cutoff")
        return "Hz";

    if (base == "Wet" || base == "Attack-Delay" || base == "Release-Delay" || base == "Stereo-Link")
        return "%";

    return {};
}

// As the window's number boxes take it: a finite decimal number, optionally with the unit.
bool parseNumber (const juce::String& text, double& result, const juce::String& unit = {})
{
    // On failure the result keeps the value that the caller gave it.
    const auto number = parseNumberText (text, unit);

    if (number)
        result = *number;

    return number.has_value();
}

juce::String describeDefault (const juce::RangedAudioParameter& parameter)
{
    // The parameter stores its default normalised to 0 to 1; converted back, it is the plain
    // value, which for a choice is the index of its name.
    const auto plain = parameter.convertFrom0to1 (parameter.getDefaultValue());

    if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&parameter))
        return choice->choices[juce::roundToInt (plain)];

    const auto unit = getUnit (parameter.paramID);
    return formatNumber (plain) + (unit.isEmpty() || isSwitch (parameter) ? juce::String() : " " + unit);
}

// Ends each of the parsers below on their failing paths; being noreturn, it lets them finish
// without a return value.
[[noreturn]] void refuseValue (const ParameterSetting& setting, const juce::RangedAudioParameter& parameter, const juce::String& problem)
{
    throw badInput ("bad value \"" + setting.value + "\" for " + parameter.paramID + ": " + problem + "; "
                    + parameter.paramID + " takes " + describeAcceptedValues (parameter));
}

float parseChoice (const ParameterSetting& setting, const juce::AudioParameterChoice& parameter)
{
    // Names are tried before indices, so a name that is itself a number wins: with the choices
    // "2", "4" and "8", the text "2" selects index 0, not index 2.
    for (int index = 0; index < parameter.choices.size(); ++index)
        if (parameter.choices[index].equalsIgnoreCase (setting.value))
            return (float) index;

    double number = 0.0;

    // Only whole indices inside the list pass: with three choices, 2 is taken, while 3 and 1.5 are
    // refused.
    if (parseNumber (setting.value, number) && number == std::floor (number) && number >= 0.0
        && number < parameter.choices.size())
        return (float) number;

    refuseValue (setting, parameter, "not one of its choices");
}

float parseSwitch (const ParameterSetting& setting, const juce::RangedAudioParameter& parameter)
{
    const auto text = setting.value.toLowerCase();

    if (text == "on" || text == "true")
        return 1.0f;

    if (text == "off" || text == "false")
        return 0.0f;

    double number = 0.0;

    if (parseNumber (text, number) && (number == 0.0 || number == 1.0))
        return (float) number;

    refuseValue (setting, parameter, "a switch is 0 or 1");
}

float parseFloat (const ParameterSetting& setting, const juce::RangedAudioParameter& parameter)
{
    double number = 0.0;

    if (!parseNumber (setting.value, number, getUnit (parameter.paramID)))
        refuseValue (setting, parameter, "not a number");

    const auto& range = parameter.getNormalisableRange();

    // Compared as double, before the narrowing below: 1.00000001 against an upper end of 1 is
    // refused, although as a float it would be exactly 1. A value between two steps passes here
    // and is snapped later, in applySettings.
    if (number < range.start || number > range.end)
        refuseValue (setting, parameter, "out of range");

    return (float) number;
}

// Only an exact ID is a match. An ID that differs just in case is left in nearMatch for an error
// message; it can be filled even when an exact match follows, so it means something only when the
// result is null.
juce::RangedAudioParameter* findParameter (const juce::AudioProcessor& processor, const juce::String& id, juce::String& nearMatch)
{
    for (auto* candidate : processor.getParameters())
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (candidate))
        {
            if (ranged->paramID == id)
                return ranged;

            if (ranged->paramID.equalsIgnoreCase (id))
                nearMatch = ranged->paramID;
        }
    }

    return nullptr;
}

juce::String describeCurrentValue (const juce::RangedAudioParameter& parameter)
{
    const auto plain = parameter.convertFrom0to1 (parameter.getValue());

    if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&parameter))
        return "\"" + choice->choices[juce::roundToInt (plain)] + "\"";

    const auto unit = getUnit (parameter.paramID);
    return formatNumber (plain) + (unit.isEmpty() || isSwitch (parameter) ? juce::String() : " " + unit);
}

// An ID that does not exist reads as off. The value is the normalised one, so one half divides off
// from on.
bool isOn (const juce::AudioProcessor& processor, const juce::String& switchId)
{
    juce::String unused;
    const auto* parameter = findParameter (processor, switchId, unused);
    return parameter != nullptr && parameter->getValue() >= 0.5f;
}

// Why a setting has no effect, or nothing. IDs: "Base_ch1" with "Base_is_linked"; knot values
// "Name_kN_chC" with "enabled_kN" and "linked_kN"; "linked_kN" itself.
juce::String findWhyIgnored (const juce::AudioProcessor& processor, const juce::String& id)
{
    juce::String unused;
    const auto knotStart = id.indexOf ("_k");

    if (knotStart > 0)
    {
        // For "Y_k3_ch1" this is "3", which leads to "enabled_k3" and "linked_k3".
        const auto knot = id.substring (knotStart + 2).upToFirstOccurrenceOf ("_", false, false);
        const auto enabledId = "enabled_k" + knot;
        const auto linkedId = "linked_k" + knot;

        if (knot.containsOnly ("0123456789") && findParameter (processor, enabledId, unused) != nullptr)
        {
            // The enabling switch itself is exempt, since setting it to 0 does have an effect.
            // This test comes before the link test, so a knot that is both disabled and linked
            // gets only this reason.
            if (id != enabledId && !isOn (processor, enabledId))
                return "knot " + knot + " is not enabled (" + enabledId + "=0); add --set " + enabledId + "=1";

            if (id.endsWith ("_ch1") && isOn (processor, linkedId))
                return "knot " + knot + " is linked (" + linkedId + "=1), so its channel 1 follows channel 0; add --set " + linkedId + "=0";
        }

        // Knot IDs stop here even when they end in "_ch1", because their link is per knot and not
        // named after the base as below.
        return {};
    }

    if (id.endsWith ("_ch1"))
    {
        // Drops the four characters of "_ch1": "Attack_ch1" becomes "Attack_is_linked".
        const auto linkId = id.dropLastCharacters (4) + "_is_linked";

        if (findParameter (processor, linkId, unused) != nullptr && isOn (processor, linkId))
            return linkId + " is on, so channel 1 follows channel 0; add --set " + linkId + "=0";
    }

    return {};
}
} // namespace

// Judges by the processor's values at the time of the call, not by the list. Once applySettings
// has run, a switch set later in the list therefore counts for a setting before it. The same ID
// and value given twice are reported once.
juce::StringArray findIgnoredSettings (const juce::AudioProcessor& processor, const std::vector<ParameterSetting>& settings)
{
    juce::StringArray warnings;

    for (const auto& setting : settings)
        if (const auto why = findWhyIgnored (processor, setting.id); why.isNotEmpty())
            warnings.addIfNotAlreadyThere ("--set " + setting.id + "=" + setting.value + " has no effect: " + why);

    return warnings;
}

juce::StringArray findStateWarnings (const juce::AudioProcessor& processor, const juce::XmlElement& state)
{
    juce::StringArray warnings;

    for (const auto* child : state.getChildIterator())
    {
        juce::String unused;
        const auto id = child->getStringAttribute ("id");
        const auto* parameter = findParameter (processor, id, unused);

        // Other kinds of entry are the processor's own business.
        if (parameter == nullptr)
        {
            // Only PARAM entries are expected to name a parameter; an unknown ID in another kind
            // of entry stays silent.
            if (child->hasTagName ("PARAM"))
                warnings.add ("no parameter has the ID \"" + id + "\"; its value is ignored");

            continue;
        }

        // The number rule is the processor's, so that what it takes is taken here too.
        const auto given = parseFiniteNumber (child->getStringAttribute ("value"));

        // Text that is not a finite number gets no warning here.
        if (!given)
            continue;

        const auto& range = parameter->getNormalisableRange();

        if (*given >= range.start && *given <= range.end)
            continue;

        // The first value is the text from the state, the last is what the processor holds now, so
        // the state must already be loaded for the message to be true.
        warnings.add (parameter->paramID + " = " + child->getStringAttribute ("value") + " is out of range (" + describeAcceptedValues (*parameter)
                      + "); clamped to " + describeCurrentValue (*parameter));
    }

    return warnings;
}

juce::String describeAcceptedValues (const juce::RangedAudioParameter& parameter)
{
    if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&parameter))
    {
        juce::StringArray quoted;

        for (const auto& name : choice->choices)
            quoted.add ("\"" + name + "\"");

        return "one of " + quoted.joinIntoString (", ") + " or an index 0 to " + juce::String (choice->choices.size() - 1);
    }

    if (isSwitch (parameter))
        return "0 or 1 (a switch)";

    const auto& range = parameter.getNormalisableRange();
    const auto unit = getUnit (parameter.paramID);
    auto text = formatNumber (range.start) + " to " + formatNumber (range.end);

    if (unit.isNotEmpty())
        text << " " << unit;

    // An interval of 0 means a continuous range, which has no step to show. A stepped one reads
    // like "0 to 100 % in steps of 0.1".
    if (range.interval > 0.0f)
        text << " in steps of " << formatNumber (range.interval);

    return text;
}

// Changes nothing on the processor, and throws for an unknown ID or a bad value. The parameter in
// the result belongs to the processor, so the result must not outlive it.
ResolvedSetting resolveSetting (const juce::AudioProcessor& processor, const ParameterSetting& setting)
{
    juce::String nearMatch;
    auto* parameter = findParameter (processor, setting.id, nearMatch);

    if (parameter == nullptr)
        throw badInput ("unknown parameter \"" + setting.id + "\" in --set " + setting.id + "=" + setting.value
                        + (nearMatch.isNotEmpty() ? " (did you mean " + nearMatch + "?)" : juce::String())
                        + "; velmora-render --list shows the parameter IDs");

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
        return { parameter, parseChoice (setting, *choice) };

    if (isSwitch (*parameter))
        return { parameter, parseSwitch (setting, *parameter) };

    return { parameter, parseFloat (setting, *parameter) };
}

void applySettings (juce::AudioProcessor& processor, const std::vector<ParameterSetting>& settings)
{
    // Two passes, so that a bad setting anywhere in the list throws while the processor is still
    // untouched. The second pass keeps the list's order, so of two settings for one ID the later
    // one wins.
    std::vector<ResolvedSetting> resolved;

    for (const auto& setting : settings)
        resolved.push_back (resolveSetting (processor, setting));

    // The range snaps the value to its step on the way to the normalised value.
    for (const auto& setting : resolved)
        setting.parameter->setValueNotifyingHost (setting.parameter->convertTo0to1 (setting.plainValue));
}

juce::String listParameters (const juce::AudioProcessor& processor)
{
    juce::String text;
    const auto& parameters = processor.getParameters();

    // The number shown is the position among all the processor's parameters, so one that is not a
    // ranged parameter is left out but still uses up its number.
    for (int index = 0; index < parameters.size(); ++index)
    {
        if (auto* parameter = dynamic_cast<const juce::RangedAudioParameter*> (parameters[index]))
        {
            text << juce::String (index).paddedLeft (' ', 3) << "  " << parameter->paramID.paddedRight (' ', 26) << " "
                 << describeAcceptedValues (*parameter) << "; default " << describeDefault (*parameter) << "\n";
        }
    }

    return text;
}
