/*
 * Builds a column of two controls and decides which parameter the lower one edits. Construction,
 * rebinding and the link watcher's callback all end in followLink, which attaches the lower
 * control to one of the two stored parameter IDs, so these must be stored before it runs. Painting
 * and layout both take their number of rows from whether a link button exists.
 */
#include "LinkableControl.h"

#include <cmath>
#include <type_traits>

namespace
{
template <class Control>
Control makeControl (juce::Component& owner, juce::AudioProcessorValueTreeState& valueTreeState, juce::String const& parameterID)
{
    // The branch is chosen at compile time because the two return different types; the discarded
    // one would not compile for this Control. A combo box starts with no choices.
    if constexpr (std::is_same_v<Control, AttachedSlider>)
        return AttachedSlider (owner, valueTreeState, parameterID, juce::Slider::RotaryHorizontalVerticalDrag);
    else
        return AttachedComboBox (owner, valueTreeState, parameterID, {});
}
} // namespace

template <class Control>
LinkableControl<Control>::LinkableControl (juce::AudioProcessorValueTreeState& valueTreeStateToUse,
                                           juce::String const& caption,
                                           juce::String const& linkParameterIDToUse,
                                           juce::String const& channel0ParameterID,
                                           juce::String const& channel1ParameterID,
                                           bool withLinkButton)
    : linkButton (withLinkButton ? std::make_unique<AttachedToggleButton> (*this, valueTreeStateToUse, linkParameterIDToUse) : nullptr)
    // The lower control starts on channel 0 and moves to channel 1 below if the link is off.
    , controls{ makeControl<Control> (*this, valueTreeStateToUse, channel0ParameterID),
                makeControl<Control> (*this, valueTreeStateToUse, channel0ParameterID) }
    , label ({}, caption)
    , parameterIDs{ channel0ParameterID, channel1ParameterID }
    , linkWatcher (valueTreeStateToUse, [this]
                   { followLink (linkWatcher.getValue()); })
{
    // A column without a link parameter edits both channels apart.
    linkWatcher.watch (linkParameterIDToUse);
    followLink (linkWatcher.getValue());

    addAndMakeVisible (label);
    label.setJustificationType (juce::Justification::centred);

    setOpaque (false);
    setSize (90, withLinkButton ? 120 : 90);
}

template <class Control>
LinkableControl<Control>::~LinkableControl() = default;

template <class Control>
void LinkableControl<Control>::rebind (juce::String const& linkParameterID, juce::String const& channel0ParameterID, juce::String const& channel1ParameterID)
{
    // Stored first, as followLink below picks the lower control's ID from here. An empty channel 0
    // ID leaves the upper control bound as it was.
    parameterIDs = { channel0ParameterID, channel1ParameterID };

    if (channel0ParameterID.isNotEmpty())
        controls[0].attach (channel0ParameterID);

    if (linkButton != nullptr && linkParameterID.isNotEmpty())
        linkButton->attach (linkParameterID);

    linkWatcher.watch (linkParameterID);
    followLink (linkWatcher.getValue());
}

template <class Control>
void LinkableControl<Control>::followLink (float linkValue)
{
    // A value of exactly 0.5 counts as linked, so both controls then edit the first ID.
    const auto& id = linkValue >= 0.5f ? parameterIDs[0] : parameterIDs[1];

    if (id.isNotEmpty())
        controls[1].attach (id);
}

template <class Control>
void LinkableControl<Control>::paint (juce::Graphics& g)
{
    // Uses the same link test as resized, so that the painted rows match the laid out ones.
    tableSettings.paintColumn (g, getWidth(), getHeight(), linkButton != nullptr);
}

template <class Control>
void LinkableControl<Control>::resized()
{
    using Track = juce::Grid::TrackInfo;
    const auto withLink = linkButton != nullptr;
    const auto height = (float) getHeight();
    // At the starting sizes a row is 30 pixels either way: 120 * 0.25 with a link button, 90 / 3
    // without.
    const auto row = withLink ? std::trunc (height * 0.25f) : std::trunc (height / 3.0f);
    const auto innerWidth = (float) getWidth() - 2.0f * tableSettings.margin;
    // In a 30 pixel row a combo box is 22 high and, being centred, keeps 4 pixels free above and
    // below; a slider fills the row.
    const auto controlHeight = std::is_same_v<Control, AttachedComboBox> ? row - 8.0f : row;

    const auto centred = [] (juce::Component& component)
    {
        return juce::GridItem (component).withAlignSelf (juce::GridItem::AlignSelf::center).withJustifySelf (juce::GridItem::JustifySelf::center);
    };

    juce::Grid grid;
    grid.templateColumns.add (Track (juce::Grid::Fr (1)));

    for (int i = 0; i < (withLink ? 4 : 3); ++i)
        grid.templateRows.add (Track (juce::Grid::Fr (1)));

    grid.items.add (centred (label).withWidth (innerWidth).withHeight (row));
    grid.items.add (centred (*controls[0]).withWidth (innerWidth).withHeight (controlHeight));
    grid.items.add (centred (*controls[1]).withWidth (innerWidth).withHeight (controlHeight));

    // Items carry no row of their own and are placed in the order added, so the switch comes last
    // to land in the fourth row.
    if (withLink)
        grid.items.add (centred (**linkButton).withWidth (26.0f));

    grid.performLayout (getLocalBounds());
}

// The member definitions are visible only here and the header declares these instantiations
// extern, so a further Control type needs its own line here, and a branch in makeControl.
template class LinkableControl<AttachedSlider>;
template class LinkableControl<AttachedComboBox>;
