/*
 * Builds the envelope panel from columns that each bind one linked parameter and its two
 * per-channel ones in the tree, then only places them and passes settings on. The widgets draw
 * themselves into the panel's cached image, so a change that triggers no repaint has to invalidate
 * that cache, as setTableSettings() does.
 */
#include "GammaEnvEditor.h"

#include "ParameterBinding.h"

#include <array>
#include <initializer_list>

namespace
{
template <class T>
LinkableControl<AttachedSlider> makeColumn (juce::AudioProcessorValueTreeState& tree, juce::String const& caption, LinkableParameter<T> const& parameter)
{
    // The braced return builds the column directly in the member it initialises, so the control
    // need not be copied or moved.
    return { tree, caption, idOf (parameter.linked), idOf (parameter, 0), idOf (parameter, 1), true };
}

void setSuffix (LinkableControl<AttachedSlider>& column, juce::String const& suffix)
{
    for (int i = 0; i < 2; ++i)
        column.getControl (i)->setTextValueSuffix (suffix);
}
} // namespace

GammaEnvEditor::GammaEnvEditor (juce::AudioProcessorValueTreeState& tree,
                                GammaEnvParameters& parameters,
                                juce::String const& midSideParameterID)
    : channelLabels (tree, midSideParameterID, true)
    , metric (tree, "Metric", idOf (parameters.metric.linked), idOf (parameters.metric, 0), idOf (parameters.metric, 1), choicesOf (parameters.metric.channelParameters[0]))
    , attack (makeColumn (tree, "Attack", parameters.attack))
    , release (makeColumn (tree, "Release", parameters.release))
    , attackDelay (makeColumn (tree, "Attack Delay", parameters.attackDelay))
    , releaseDelay (makeColumn (tree, "Release Delay", parameters.releaseDelay))
{
    for (auto* child : std::initializer_list<juce::Component*>{ &channelLabels, &metric, &attack, &release, &attackDelay, &releaseDelay })
        addAndMakeVisible (child);

    setSuffix (attack, "ms");
    setSuffix (release, "ms");
    setSuffix (attackDelay, "%");
    setSuffix (releaseDelay, "%");

    // Calls resized() at once, which lays out the columns constructed above.
    setSize (725, 160);
    // The panel paints no background, so what lies behind it must still be drawn.
    setOpaque (false);

    // The window repaints around the panel many times a second while its widgets rarely
    // change; drawn whole it costs several times what its cached image does.
    setBufferedToImage (true);
}

void GammaEnvEditor::resized()
{
    // Neighbouring columns overlap by one pixel so that their outlines coincide.
    const auto scale = (float) getWidth() / 725.0f;
    const auto height = getHeight();
    const auto channelWidth = (int) (scale * 50.0f);
    const auto metricWidth = (int) (scale * 120.0f);
    const auto sliderWidth = (int) (scale * 140.0f);

    channelLabels.setBounds (0, 0, channelWidth, height);
    metric.setBounds (channelWidth - 1, 0, metricWidth, height);

    // Two overlaps precede the first slider. At 725 pixels the captions start at 0, the metric at
    // 49 and the sliders at 168, 307, 446 and 585, the last ending exactly at 725.
    const auto x0 = channelWidth + metricWidth - 2;
    const std::array<LinkableControl<AttachedSlider>*, 4> sliders{ &attack, &release, &attackDelay, &releaseDelay };

    for (size_t i = 0; i < sliders.size(); ++i)
        sliders[i]->setBounds (x0 + (int) i * (sliderWidth - 1), 0, sliderWidth, height);
}

void GammaEnvEditor::setTableSettings (LinkableControlTable settings)
{
    channelLabels.tableSettings = settings;
    metric.tableSettings = settings;

    for (auto* column : { &attack, &release, &attackDelay, &releaseDelay })
        column->tableSettings = settings;

    // No repaint, but the next one must not show the old colours from the cache.
    if (auto* cache = getCachedComponentImage())
        cache->invalidateAll();
}
