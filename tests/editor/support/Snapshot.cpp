/*
 * Paints components into memory images, reads and compares their pixels, and saves them as PNG
 * files. SnapshotOnFailure ties these together: a test captures a picture and probes it, and the
 * destructor writes it out only if the test has failed.
 */
#include "Snapshot.h"

#include <gtest/gtest.h>

#include <iostream>

namespace testsupport
{

juce::Image snapshot (juce::Component& component)
{
    // At least 1 by 1, because an unsized component would give an invalid image. It is cleared, so
    // unpainted pixels read as transparent.
    juce::Image image (juce::Image::ARGB,
                       juce::jmax (1, component.getWidth()),
                       juce::jmax (1, component.getHeight()),
                       true,
                       juce::SoftwareImageType());
    juce::Graphics g (image);
    component.paintEntireComponent (g, true);
    return image;
}

juce::File writeSnapshot (juce::Image const& image, juce::String const& name)
{
    const auto folder = juce::File (VELMORA_SNAPSHOT_DIR);
    if (!folder.createDirectory())
        return {};

    const auto file = folder.getChildFile (juce::File::createLegalFileName (name) + ".png");
    // A FileOutputStream appends to an existing file, so an old picture has to go first.
    file.deleteFile();

    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    if (!stream.openedOk() || !png.writeImageToStream (image, stream))
        return {};

    return file;
}

juce::Colour pixelAt (juce::Image const& image, int x, int y)
{
    if (!image.isValid() || x < 0 || y < 0 || x >= image.getWidth() || y >= image.getHeight())
        return juce::Colours::transparentBlack;

    return image.getPixelAt (x, y);
}

bool samePixels (juce::Image const& a, juce::Image const& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

SnapshotOnFailure::SnapshotOnFailure (juce::String nameToUse)
    : name (std::move (nameToUse))
{
}

SnapshotOnFailure::~SnapshotOnFailure()
{
    // Counts any failure of the running test so far, even one from before this object existed.
    if (!image.isValid() || !::testing::Test::HasFailure())
        return;

    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    auto fileName = info != nullptr ? juce::String (info->test_suite_name()) + "." + info->name() : juce::String ("snapshot");
    if (name.isNotEmpty())
        fileName << "." << name;

    const auto file = writeSnapshot (image, fileName);
    std::cerr << "snapshot of the failed drawing: " << file.getFullPathName() << "\n";
}

// The reference is to the member, so the next capture or keep changes what it shows, and it must
// not outlive this object.
juce::Image const& SnapshotOnFailure::capture (juce::Component& component)
{
    image = snapshot (component);
    return image;
}

void SnapshotOnFailure::keep (juce::Image imageToKeep)
{
    image = std::move (imageToKeep);
}

} // namespace testsupport
