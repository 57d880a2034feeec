#pragma once

#include "AttachedComboBox.h"
#include "AttachedSlider.h"
#include "LinkableControlTable.h"
#include "shared/MessageThreadHandOver.h"

#include <array>
#include <memory>

/**
    A column for a setting that exists once per channel: a caption, the channel-0 control above
    the channel-1 control, and an optional link switch.

    While the link parameter is on, the lower control is bound to channel 0 as well, so both move
    the same value; while it is off, it edits channel 1. The binding follows the link parameter
    whoever changes it: the switch, the host or a restored state. Changes from other threads are
    carried to the message thread, which applies the link parameter's latest value.

    Control is AttachedSlider (rotary sliders) or AttachedComboBox (see LinkableComboBox).
*/
template <class Control>
class LinkableControl : public juce::Component,
                        public juce::AudioProcessorValueTreeState::Listener
{
public:
    LinkableControl (juce::AudioProcessorValueTreeState& valueTreeState,
                     juce::String const& caption,
                     juce::String const& linkParameterID,
                     juce::String const& channel0ParameterID,
                     juce::String const& channel1ParameterID,
                     bool withLinkButton);
    ~LinkableControl() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Any thread: the link parameter changed. */
    void parameterChanged (juce::String const& parameterID, float newValue) override;

    /** 0 is the upper control (channel 0), 1 the lower one. */
    [[nodiscard]] Control& getControl (int index) { return controls[(size_t) index]; }
    /** The link switch, or null when the column has none. */
    [[nodiscard]] AttachedToggleButton* getLinkButton() const noexcept { return linkButton.get(); }
    [[nodiscard]] juce::Label& getLabel() noexcept { return label; }

protected:
    /** Binds the lower control to channel 0 when the link parameter is on (0.5 and above, as a
        normalised value), else to channel 1; an empty ID leaves the binding as it is. */
    void followLink (float linkValue);

    std::unique_ptr<AttachedToggleButton> linkButton;
    std::array<Control, 2> controls;
    juce::Label label;
    std::array<juce::String, 2> parameterIDs;
    juce::String linkParameterID;
    juce::AudioProcessorValueTreeState* valueTreeState;

public:
    /** Written directly by the panel that holds the column. */
    LinkableControlTable tableSettings;

private:
    [[nodiscard]] float getLinkValue() const;

    MessageThreadHandOver linkHandOver;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LinkableControl)
};

extern template class LinkableControl<AttachedSlider>;
extern template class LinkableControl<AttachedComboBox>;
