#pragma once

#include "CompareSlots.h"
#include "StateHistory.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/**
    The A and B switches, the copies between them (A→B, B→A) and Undo and Redo, in one strip.
    It shows only while the pointer is over the area it is given (the curve graph) or over the
    strip itself unless followsPointer is off, while pinned, or always once setAlwaysShown is
    set, so the window looks as without it.

    Every switch and copy is one step of the history. The window hands it the keys that no
    control took: Ctrl+Z undoes, Ctrl+Shift+Z and Ctrl+Y redo. Message thread only.
*/
class CompareBar : public juce::Component
{
public:
    static constexpr int preferredWidth = 232;
    static constexpr int preferredHeight = 16;

    CompareBar (CompareSlots& slots, StateHistory& history, juce::Component& pointerArea);
    ~CompareBar() override;

    void resized() override;
    void mouseEnter (juce::MouseEvent const&) override { updateControls(); }
    void mouseExit (juce::MouseEvent const&) override { updateControls(); }

    /** Takes the undo and redo keys; false for any other. */
    bool handleKey (juce::KeyPress const& key);

    void switchTo (int slot);
    void copy (int from, int to);
    void undo();
    void redo();

    /** Shows the strip whatever the pointer does: for pictures and tests. */
    void setAlwaysShown (bool shouldShow);

    /** While this answers true (another panel covers the area) the strip hides. */
    std::function<bool()> isCovered;
    /** While this answers true (a panel holds the strip) it shows whatever the pointer does. */
    std::function<bool()> isPinned;
    /** Off, the pointer over the area does not show the strip. */
    bool followsPointer = true;

    /** Shows, hides and enables the controls as the pointer, the slots and the history are. */
    void updateControls();

    juce::TextButton slotButtons[CompareSlots::numSlots]{ juce::TextButton ("A"), juce::TextButton ("B") };
    juce::TextButton copyAToB;
    juce::TextButton copyBToA;
    juce::TextButton undoButton{ "Undo" };
    juce::TextButton redoButton{ "Redo" };

private:
    CompareSlots& slots;
    StateHistory& history;
    juce::Component& pointerArea;
    bool alwaysShown = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CompareBar)
};
