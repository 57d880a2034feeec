/*
 * Shows the row captions beside a control table and switches their wording with the mid-side
 * parameter. A watcher calls showCaptions with the parameter's value, and the constructor calls it
 * once itself for the first display. Whether the link label exists decides the number of rows in
 * both painting and layout.
 */
#include "ChannelLabels.h"

#include <cmath>

ChannelLabels::ChannelLabels (juce::AudioProcessorValueTreeState& valueTreeStateToUse,
                              juce::String const& midSideParameterIDToUse,
                              bool withLinkLabel)
    : labels{ juce::Label ({}, "Left"), juce::Label ({}, "Right") }
    , linkLabel (withLinkLabel ? std::make_unique<juce::Label> (juce::String(), "Link") : nullptr)
    , midSideWatcher (valueTreeStateToUse, [this]
                      { showCaptions (midSideWatcher.getValue()); })
{
    midSideWatcher.watch (midSideParameterIDToUse);
    // The labels are built as "Left" and "Right" whatever the parameter says, so the current value
    // is applied here.
    showCaptions (midSideWatcher.getValue());

    for (auto& label : labels)
    {
        addAndMakeVisible (label);
        label.setJustificationType (juce::Justification::centred);
    }

    if (linkLabel != nullptr)
    {
        addAndMakeVisible (*linkLabel);
        linkLabel->setJustificationType (juce::Justification::centred);
    }
}

ChannelLabels::~ChannelLabels() = default;

void ChannelLabels::showCaptions (float midSideValue)
{
    // The switch arrives as a float: 0.5 and above counts as on.
    const auto midSide = midSideValue >= 0.5f;
    labels[0].setText (midSide ? "Mid" : "Left", juce::dontSendNotification);
    labels[1].setText (midSide ? "Side" : "Right", juce::dontSendNotification);
}

void ChannelLabels::paint (juce::Graphics& g)
{
    tableSettings.paintColumn (g, getWidth(), getHeight(), linkLabel != nullptr);
}

void ChannelLabels::resized()
{
    // The top row stays empty, beside the columns' captions.
    const auto height = (float) getHeight();
    // Four rows with three gaps of 3, or three rows with two gaps. A height of 109 with the link
    // row gives rows of 25 and a step of 28, so the labels start at 28, 56 and 84.
    const auto row = linkLabel != nullptr ? (height - 9.0f) * 0.25f : (height - 6.0f) / 3.0f;
    const auto step = 3.0f + row;
    const auto width = getWidth();

    labels[0].setBounds (0, (int) step, width, (int) row);
    labels[1].setBounds (0, (int) (2.0f * step), width, (int) row);

    if (linkLabel != nullptr)
        linkLabel->setBounds (0, (int) (3.0f * step), width, (int) row);
}
