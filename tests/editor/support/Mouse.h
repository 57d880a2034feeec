#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Synthesised mouse gestures, delivered straight to a component as JUCE would deliver them. */
namespace testsupport
{

inline juce::MouseEvent mouseEvent (juce::Component& component, juce::Point<float> position, juce::Point<float> downPosition, bool dragged, juce::ModifierKeys modifiers, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(),
             position,
             modifiers,
             juce::MouseInputSource::defaultPressure,
             juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation,
             juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY,
             &component,
             &component,
             now,
             downPosition,
             now,
             clicks,
             dragged };
}

/** Presses the left button at `from`, drags in `steps` moves to `to`, and releases it there. */
inline void drag (juce::Component& component, juce::Point<float> from, juce::Point<float> to, int steps = 10)
{
    const juce::ModifierKeys pressed (juce::ModifierKeys::leftButtonModifier);
    component.mouseDown (mouseEvent (component, from, from, false, pressed));

    for (int i = 1; i <= steps; ++i)
    {
        const auto position = from + (to - from) * ((float) i / (float) steps);
        component.mouseDrag (mouseEvent (component, position, from, true, pressed));
    }

    component.mouseUp (mouseEvent (component, to, from, true, juce::ModifierKeys()));
}

/** A click of the left button at `position`. */
inline void click (juce::Component& component, juce::Point<float> position)
{
    component.mouseDown (mouseEvent (component, position, position, false, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier)));
    component.mouseUp (mouseEvent (component, position, position, false, juce::ModifierKeys()));
}

} // namespace testsupport
