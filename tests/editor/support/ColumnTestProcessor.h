#pragma once

#include "../../source/support/BareProcessor.h"
#include "PlainValues.h"

#include <juce_audio_processors/juce_audio_processors.h>

/**
    A bare processor whose tree holds what a table of linkable columns binds to: a float pair
    "Level_ch0"/"Level_ch1" (-48 to 48 dB) with a continuous link "Level_is_linked" (0 to 1, on
    by default, so that exactly 0.5 can be set), a choice pair "Metric_ch0"/"Metric_ch1"
    ("Peak", "RMS") with a stepped link "Metric_is_linked", and the switch "Mid-Side".
*/
class ColumnTestProcessor : public BareProcessor
{
public:
    ColumnTestProcessor()
        : BareProcessor ("ColumnTest")
        , apvts (*this, nullptr, "COLUMN-TEST", createLayout())
    {
    }

    /** Sets a plain value the way a host or widget does, notifying the host. */
    void setPlain (juce::String const& id, float plainValue) { testsupport::setPlain (apvts, id, plainValue); }

    [[nodiscard]] float getPlain (juce::String const& id) const { return apvts.getRawParameterValue (id)->load(); }

    [[nodiscard]] int indexOf (juce::String const& id) const { return apvts.getParameter (id)->getParameterIndex(); }

    juce::AudioProcessorValueTreeState apvts;

private:
    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        const auto addFloat = [&layout] (juce::String const& id, juce::NormalisableRange<float> range, float defaultValue)
        { layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID{ id, 1 }, id, range, defaultValue)); };

        addFloat ("Level_is_linked", { 0.0f, 1.0f }, 1.0f);
        addFloat ("Level_ch0", { -48.0f, 48.0f, 0.01f, 1.0f }, 0.0f);
        addFloat ("Level_ch1", { -48.0f, 48.0f, 0.01f, 1.0f }, 0.0f);
        addFloat ("Metric_is_linked", { 0.0f, 1.0f, 1.0f, 1.0f }, 1.0f);
        layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID{ "Metric_ch0", 1 }, "Metric_ch0", juce::StringArray{ "Peak", "RMS" }, 0));
        layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID{ "Metric_ch1", 1 }, "Metric_ch1", juce::StringArray{ "Peak", "RMS" }, 0));
        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID{ "Mid-Side", 1 }, "Mid-Side", false));
        return layout;
    }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ColumnTestProcessor)
};
