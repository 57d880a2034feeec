#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Headless pictures of components for the editor tests: what a component draws is painted into
    an image with JUCE's software renderer, and written as a PNG when a test fails, so that the
    failure can be looked at. */
namespace testsupport
{

/** Paints the component and its children at the component's own size. */
juce::Image snapshot (juce::Component& component);

/** Writes the image as `name`.png into the build's snapshot folder and returns the file, or an
    empty file when it cannot be written. */
juce::File writeSnapshot (juce::Image const& image, juce::String const& name);

/** The pixel at (x, y) as a colour; outside the image, transparent black. */
juce::Colour pixelAt (juce::Image const& image, int x, int y);

/** True when both images have the same size and every pixel the same colour. */
bool samePixels (juce::Image const& a, juce::Image const& b);

/** Keeps an image and writes it at the end of the scope if the running test has failed by then,
    named after the test and `name`. */
class SnapshotOnFailure
{
public:
    explicit SnapshotOnFailure (juce::String name = {});
    ~SnapshotOnFailure();

    /** Takes the snapshot to keep, and returns it for probing. */
    juce::Image const& capture (juce::Component& component);
    void keep (juce::Image image);

private:
    juce::String name;
    juce::Image image;

    JUCE_DECLARE_NON_COPYABLE (SnapshotOnFailure)
};

} // namespace testsupport
