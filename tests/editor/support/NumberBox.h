#pragma once

#include "../../source/support/ExpectedJuceAssertions.h"
#include "../../source/support/MessageThread.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace testsupport
{
/** Types `text` into the slider's number box with synthesised key presses, as a person does:
    the box opens, everything in it is selected and typed over, then Return. Returns once the box
    has closed. */
inline ::testing::AssertionResult typeInto (juce::Slider& slider, juce::String const& text)
{
    {
        // Off the screen the box cannot take the keyboard focus, which JUCE asserts; it takes the
        // keys all the same.
        const ExpectJuceAssertionsIn offScreen ("juce_Component.cpp");
        slider.showTextBox();
    }

    juce::Label* box = nullptr;
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            box = label;

    if (box == nullptr || box->getCurrentTextEditor() == nullptr)
        return ::testing::AssertionFailure() << "the number box did not open";

    auto& editor = *box->getCurrentTextEditor();
    editor.keyPressed (juce::KeyPress ('a', juce::ModifierKeys::commandModifier, 'a'));
    editor.keyPressed (juce::KeyPress (juce::KeyPress::backspaceKey));

    for (auto character : text)
        editor.keyPressed (juce::KeyPress ((int) character, {}, character));

    if (editor.getText() != text)
        return ::testing::AssertionFailure() << "the box holds \"" << editor.getText() << "\", not \"" << text << "\"";

    editor.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));

    if (!pumpMessagesUntil ([&]
                            { return box->getCurrentTextEditor() == nullptr; }))
        return ::testing::AssertionFailure() << "the number box did not close";

    return ::testing::AssertionSuccess();
}
} // namespace testsupport
