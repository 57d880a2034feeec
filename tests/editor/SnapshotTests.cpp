/*
 * Checks the snapshot helpers against plain coloured components, whose pixels are known in
 * advance. One test renders a parent with a child over part of it; the other takes an image
 * through a PNG file and compares its size and one pixel.
 */
#include "support/Snapshot.h"

#include <gtest/gtest.h>

namespace
{

struct Filled : juce::Component
{
    explicit Filled (juce::Colour c)
        : colour (c)
    {
    }
    void paint (juce::Graphics& g) override { g.fillAll (colour); }
    juce::Colour colour;
};

} // namespace

TEST (Snapshot, paintsTheComponentAndItsChildrenAtItsOwnSize)
{
    Filled parent (juce::Colours::red);
    Filled child (juce::Colours::blue);
    parent.setSize (40, 30);
    parent.addAndMakeVisible (child);
    // The child covers columns 20 to 39 and rows 10 to 29, so (19, 29) is a parent pixel directly
    // left of it.
    child.setBounds (20, 10, 20, 20);

    testsupport::SnapshotOnFailure kept;
    const auto& image = kept.capture (parent);

    EXPECT_EQ (image.getWidth(), 40);
    EXPECT_EQ (image.getHeight(), 30);
    EXPECT_EQ (testsupport::pixelAt (image, 5, 5), juce::Colours::red);
    EXPECT_EQ (testsupport::pixelAt (image, 30, 20), juce::Colours::blue);
    EXPECT_EQ (testsupport::pixelAt (image, 19, 29), juce::Colours::red);
    // Columns end at 39, so x = 40 lies just outside and must read as transparent black.
    EXPECT_EQ (testsupport::pixelAt (image, 40, 0), juce::Colours::transparentBlack);
}

TEST (Snapshot, writesAPngThatReadsBackAsTheSameImage)
{
    // Half opacity makes the round trip depend on the alpha channel as well as on the colour.
    Filled component (juce::Colours::green.withAlpha (0.5f));
    component.setSize (17, 9);
    const auto image = testsupport::snapshot (component);

    const auto file = testsupport::writeSnapshot (image, "Snapshot round trip");
    ASSERT_TRUE (file.existsAsFile());

    const auto read = juce::ImageFileFormat::loadFrom (file);
    ASSERT_TRUE (read.isValid());
    EXPECT_EQ (read.getWidth(), 17);
    EXPECT_EQ (read.getHeight(), 9);
    // Images hold premultiplied colours, so a half-transparent pixel may come back a step or two
    // off per channel; the alpha is exact.
    const auto expected = image.getPixelAt (8, 4);
    const auto actual = read.getPixelAt (8, 4);
    EXPECT_EQ (actual.getAlpha(), expected.getAlpha());
    EXPECT_NEAR (actual.getGreen(), expected.getGreen(), 2);
    EXPECT_EQ (actual.getRed(), 0);
    EXPECT_EQ (actual.getBlue(), 0);
    file.deleteFile();
}
