/*
 * Checks that the embedded background image is found by its resource name and decodes to an opaque
 * picture of the expected size.
 */
#include <BinaryData.h>
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

TEST (BinaryData, backgroundIsFoundByNameWithItsFileName)
{
    int size = 0;
    const auto* data = BinaryData::getNamedResource ("background_png", size);

    EXPECT_EQ (data, BinaryData::background_png);
    EXPECT_EQ (size, BinaryData::background_pngSize);
    EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename ("background_png"), "background.png");
}

TEST (BinaryData, backgroundDecodesAsAnOpaque720By879Picture)
{
    const auto image = juce::ImageFileFormat::loadFrom (BinaryData::background_png, (size_t) BinaryData::background_pngSize);

    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 720);
    EXPECT_EQ (image.getHeight(), 879);
    EXPECT_TRUE (image.hasAlphaChannel());

    // The picture has an alpha channel, so its opacity is sampled at two opposite corners and near
    // the middle.
    for (auto [x, y] : { std::pair{ 0, 0 }, { 719, 878 }, { 360, 440 } })
        EXPECT_EQ (image.getPixelAt (x, y).getAlpha(), 255) << x << ", " << y;
}
