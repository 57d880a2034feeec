#pragma once

#include "LinkableControlTable.h"
#include "shared/MessageThreadHandOver.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

/**
    The caption column at the left of a table of linkable controls: "Left" and "Right", or "Mid"
    and "Side" while the mid-side parameter is on, beside the two control rows, and "Link" beside
    the link switches. Follows the mid-side parameter whoever changes it; changes from other
    threads are carried to the message thread, which shows the parameter's latest value.
*/
class ChannelLabels : public juce::Component,
                      public juce::AudioProcessorValueTreeState::Listener
{
public:
    ChannelLabels (juce::AudioProcessorValueTreeState& valueTreeState,
                   juce::String const& midSideParameterID,
                   bool withLinkLabel);
    ~ChannelLabels() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Any thread: the mid-side parameter changed. */
    void parameterChanged (juce::String const& parameterID, float newValue) override;

    [[nodiscard]] juce::Label& getLabel (int channel) noexcept { return labels[(size_t) channel]; }
    /** The "Link" caption, or null when the column has none. */
    [[nodiscard]] juce::Label* getLinkLabel() const noexcept { return linkLabel.get(); }

private:
    void showCaptions (float midSideValue);
    [[nodiscard]] float getMidSideValue() const;

    std::array<juce::Label, 2> labels;
    std::unique_ptr<juce::Label> linkLabel;
    juce::String midSideParameterID;
    juce::AudioProcessorValueTreeState* valueTreeState;

public:
    /** Written directly by the panel that holds the column. */
    LinkableControlTable tableSettings;

private:
    MessageThreadHandOver midSideHandOver;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChannelLabels)
};
