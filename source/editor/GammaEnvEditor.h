#pragma once

#include "ChannelLabels.h"
#include "LinkableComboBox.h"
#include "LinkableControl.h"

#include "PluginParameters.h"

/**
    The envelope follower's panel: channel captions, the metric choice and the attack, release,
    attack delay and release delay columns side by side. Laid out for 725 pixels and scaled to
    any other width; paints nothing of its own. What its columns draw is kept in JUCE's image
    cache for the component, redrawn where a widget repaints.
*/
class GammaEnvEditor : public juce::Component
{
public:
    using GammaEnvParameters = VelmoraParameters::GammaEnvParameters;

    GammaEnvEditor (juce::AudioProcessorValueTreeState& valueTreeState,
                    GammaEnvParameters& parameters,
                    juce::String const& midSideParameterID);

    void resized() override;

    /** Gives all six columns the same table settings; does not repaint. */
    void setTableSettings (LinkableControlTable settings);

    ChannelLabels channelLabels;
    LinkableComboBox metric;
    LinkableControl<AttachedSlider> attack;
    LinkableControl<AttachedSlider> release;
    LinkableControl<AttachedSlider> attackDelay;
    LinkableControl<AttachedSlider> releaseDelay;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GammaEnvEditor)
};
