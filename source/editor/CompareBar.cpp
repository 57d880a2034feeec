/*
 * Runs the A/B, copy, undo and redo buttons and keeps them in step with the slots and the history.
 * Slot changes are wrapped in a ScopedChange, so that each can be undone as one step. Button
 * actions, history callbacks and changes of the always-shown flag all lead to updateControls,
 * which works out visibility, lit slot, enabling and tooltips afresh from the current state.
 */
#include "CompareBar.h"

namespace
{
const juce::String slotNames[CompareSlots::numSlots]{ "A", "B" };

// The bytes go through CharPointer_UTF8 because juce::String expects plain ASCII from an ordinary
// literal.
juce::String copyName (int from, int to)
{
    return slotNames[from] + juce::String (juce::CharPointer_UTF8 ("\xe2\x86\x92")) + slotNames[to];
}
} // namespace

CompareBar::CompareBar (CompareSlots& slotsToUse, StateHistory& historyToUse, juce::Component& pointerAreaToWatch)
    : copyAToB (copyName (0, 1))
    , copyBToA (copyName (1, 0))
    , slots (slotsToUse)
    , history (historyToUse)
    , pointerArea (pointerAreaToWatch)
{
    // Clicks between the buttons pass through to what lies below; the buttons still take theirs.
    setInterceptsMouseClicks (false, true);
    pointerArea.addMouseListener (this, true);

    for (int slot = 0; slot < CompareSlots::numSlots; ++slot)
    {
        slotButtons[slot].setTooltip ("Switch to the settings " + slotNames[slot]);
        // The active slot is lit in the graph's knot colour.
        slotButtons[slot].setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff4682b4));
        slotButtons[slot].onClick = [this, slot]
        { switchTo (slot); };
    }

    copyAToB.setTooltip ("Copy the settings A over B");
    copyAToB.onClick = [this]
    { copy (0, 1); };
    copyBToA.setTooltip ("Copy the settings B over A");
    copyBToA.onClick = [this]
    { copy (1, 0); };
    undoButton.onClick = [this]
    { undo(); };
    redoButton.onClick = [this]
    { redo(); };

    for (auto* button : { &slotButtons[0], &slotButtons[1], &copyAToB, &copyBToA, &undoButton, &redoButton })
    {
        addAndMakeVisible (button);
        // Over the graph, whose pointer makes the strip appear.
        button->addMouseListener (this, false);
    }

    history.onChange = [this]
    { updateControls(); };
    updateControls();
}

CompareBar::~CompareBar()
{
    // The callback captures this bar, so it must go before the bar does; the history may outlive
    // it.
    history.onChange = nullptr;
    pointerArea.removeMouseListener (this);
}

void CompareBar::resized()
{
    // The widths and gaps add up to 232. In a narrower bar the rightmost buttons shrink first, as
    // removeFromLeft takes no more than is left.
    auto strip = getLocalBounds();
    const auto gap = 4;

    for (auto* button : { &slotButtons[0], &slotButtons[1] })
        button->setBounds (strip.removeFromLeft (24));
    strip.removeFromLeft (gap);
    copyAToB.setBounds (strip.removeFromLeft (40));
    copyBToA.setBounds (strip.removeFromLeft (40));
    strip.removeFromLeft (gap);
    undoButton.setBounds (strip.removeFromLeft (48));
    redoButton.setBounds (strip.removeFromLeft (48));
}

void CompareBar::switchTo (int slot)
{
    {
        // The inner block ends the scope, and so records the step, before the controls are
        // updated. Only the index for the name is limited here; the slots get the number as it
        // came.
        const StateHistory::ScopedChange change (history, "Switch to " + slotNames[juce::jlimit (0, 1, slot)]);
        slots.switchTo (slot);
    }
    // Needed besides onChange, which stays silent when the change leaves the settings as they were
    // and no step is recorded.
    updateControls();
}

void CompareBar::copy (int from, int to)
{
    {
        const StateHistory::ScopedChange change (history, "Copy " + copyName (juce::jlimit (0, 1, from), juce::jlimit (0, 1, to)));
        slots.copy (from, to);
    }
    updateControls();
}

void CompareBar::undo()
{
    history.undo();
    updateControls();
}

void CompareBar::redo()
{
    history.redo();
    updateControls();
}

bool CompareBar::handleKey (juce::KeyPress const& key)
{
    const auto mods = key.getModifiers();

    if (!mods.isCommandDown() || mods.isAltDown())
        return false;

    const auto code = juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) key.getKeyCode());

    // Z undoes, Shift+Z or Y redoes, and Shift+Y is left to others. The key counts as handled even
    // when there is no step to move.
    if (code == 'z' && !mods.isShiftDown())
        undo();
    else if ((code == 'z' && mods.isShiftDown()) || (code == 'y' && !mods.isShiftDown()))
        redo();
    else
        return false;

    return true;
}

void CompareBar::setAlwaysShown (bool shouldShow)
{
    alwaysShown = shouldShow;
    updateControls();
}

void CompareBar::updateControls()
{
    const auto pointerOver = followsPointer && (pointerArea.isMouseOver (true) || isMouseOver (true));
    const auto covered = isCovered && isCovered();
    const auto pinned = isPinned && isPinned();
    // Being covered wins over everything else; otherwise any one of the three reasons is enough to
    // show the bar.
    setVisible (!covered && (alwaysShown || pinned || pointerOver));

    const auto active = slots.getActive();
    // Without a notification, lighting a button does not act as a click and call switchTo again.
    for (int slot = 0; slot < CompareSlots::numSlots; ++slot)
        slotButtons[slot].setToggleState (slot == active, juce::dontSendNotification);

    undoButton.setEnabled (history.canUndo());
    redoButton.setEnabled (history.canRedo());
    // Each query locks the history separately. If another thread clears it in between, the name
    // comes back empty.
    undoButton.setTooltip (history.canUndo() ? "Undo " + history.getUndoName() : juce::String ("Nothing to undo"));
    redoButton.setTooltip (history.canRedo() ? "Redo " + history.getRedoName() : juce::String ("Nothing to redo"));
}
