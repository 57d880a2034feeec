/*
 * Fills the combo box inside the base constructor's set-up step, before the attachment exists, so
 * the items are already there when it selects one.
 */
#include "AttachedComboBox.h"

AttachedComboBox::AttachedComboBox (juce::Component& ownerToUse,
                                    juce::AudioProcessorValueTreeState& tree,
                                    juce::String const& parameterID,
                                    juce::StringArray const& items)
    : Attached (ownerToUse, tree, parameterID, [&items] (juce::ComboBox& comboBox)
                {
                    // IDs start at 1 because JUCE uses 0 for no selection.
                    for (int i = 0; i < items.size(); ++i)
                        comboBox.addItem (items[i], i + 1);

                    // The attachment then selects the parameter's value.
                    if (!items.isEmpty())
                        comboBox.setSelectedId (1, juce::dontSendNotification); })
{
}
