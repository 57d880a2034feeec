#include "LinkableComboBox.h"

LinkableComboBox::LinkableComboBox (juce::AudioProcessorValueTreeState& tree,
                                    juce::String const& caption,
                                    juce::String const& linkID,
                                    juce::String const& channel0ID,
                                    juce::String const& channel1ID,
                                    juce::StringArray const& choices)
    // The base's boxes have no items yet, so they are bound only once the choices are in.
    : LinkableControl (tree, caption, linkID, {}, {}, true)
{
    parameterIDs = { channel0ID, channel1ID };
    controls[0] = AttachedComboBox (*this, tree, channel0ID, choices);
    controls[1] = AttachedComboBox (*this, tree, channel0ID, choices);

    if (const auto* linkValue = tree.getRawParameterValue (linkID))
        followLink (linkValue->load());
    else
        followLink (0.0f);
}
