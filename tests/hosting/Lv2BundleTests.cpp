#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

namespace
{
juce::File bundle()
{
    return juce::File (VELMORA_LV2_DIR);
}
} // namespace

TEST (Lv2Bundle, ManifestNamesThePluginByItsAbsoluteUri)
{
    const auto manifest = bundle().getChildFile ("manifest.ttl").loadFileAsString();
    const auto uri = juce::String (VELMORA_LV2_URI);

    ASSERT_TRUE (manifest.isNotEmpty());
    ASSERT_TRUE (uri.startsWith ("https://"));

    // The subject of the plug-in description must be the absolute URI, not a relative IRI that
    // hosts resolve against the bundle path.
    const auto subject = manifest.indexOf ("<" + uri + ">");
    ASSERT_GE (subject, 0);
    EXPECT_GT (manifest.indexOf (subject, "a lv2:Plugin"), subject);
    EXPECT_FALSE (manifest.contains ("<Velmora>"));
    EXPECT_TRUE (manifest.contains ("lv2:binary <"));

    const auto binaryName = manifest.fromFirstOccurrenceOf ("lv2:binary <", false, false).upToFirstOccurrenceOf (">", false, false);
    EXPECT_TRUE (bundle().getChildFile (binaryName).existsAsFile()) << binaryName;
}

TEST (Lv2Bundle, DescriptionDeclaresTheParametersInHostOrder)
{
    const auto description = bundle().getChildFile ("dsp.ttl").loadFileAsString();
    ASSERT_TRUE (description.isNotEmpty());

    const juce::StringArray checkpoints{ "Mid-Side", "Smoothing-Time", "Topology", "Oversampling", "Linear-Phase-Oversampling", "Input-Gain_is_linked", "Metric_ch1", "Stereo-Link", "enabled_k1", "linked_k1", "X_k1_ch0", "Smoothness_k8_ch1" };

    auto previous = -1;
    for (const auto& id : checkpoints)
    {
        const auto position = description.indexOf ("\nplug:" + id + "\n");
        EXPECT_GT (position, previous) << id;
        previous = position;
    }
}

TEST (Lv2Bundle, AuthorHasAMailtoAddressAndNoIriIsEmpty)
{
    const auto description = bundle().getChildFile ("dsp.ttl").loadFileAsString();
    ASSERT_TRUE (description.isNotEmpty());

    // A bare address or an empty IRI would be resolved against the file, so hosts would show the
    // author's mailbox as a path into the bundle.
    const auto mailbox = description.fromFirstOccurrenceOf ("foaf:mbox <", false, false).upToFirstOccurrenceOf (">", false, false);
    EXPECT_EQ (mailbox, "mailto:support@velmora.audio");

    for (const auto* file : { "manifest.ttl", "dsp.ttl", "ui.ttl" })
        EXPECT_FALSE (bundle().getChildFile (file).loadFileAsString().contains ("<>")) << file;
}
