#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace testsupport
{
/** Takes the place of a component's cached image to see what the window does with it: counts
    the repaints that the component asks for and the times it is painted, and paints it as it
    would be painted without one. The component owns it. Message thread only. */
class RepaintWatch : public juce::CachedComponentImage
{
public:
    static RepaintWatch& install (juce::Component& component)
    {
        auto* watch = new RepaintWatch (component);
        component.setCachedComponentImage (watch);
        return *watch;
    }

    void paint (juce::Graphics& g) override
    {
        ++paints;
        isOutstanding = false;
        watched.paintEntireComponent (g, false);
    }

    bool invalidateAll() override { return invalidate (watched.getLocalBounds()); }

    bool invalidate (const juce::Rectangle<int>&) override
    {
        ++requests;
        isOutstanding = true;
        return true;
    }

    void releaseResources() override {}

    /** True from a repaint asked for until the component is next painted. */
    [[nodiscard]] bool hasOutstandingRepaint() const { return isOutstanding; }

    int requests = 0;
    int paints = 0;

private:
    explicit RepaintWatch (juce::Component& component)
        : watched (component)
    {
    }

    juce::Component& watched;
    bool isOutstanding = false;
};
} // namespace testsupport
