#pragma once

#include "Attachments.h"
#include "SplineParameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

/**
    The editor's binding to every knot parameter of the gain curve: one attachment per parameter,
    all sharing one change callback, which runs on the message thread after every change (and
    once per attachment while this object is built on the message thread).

    The spline editor reads knot positions from the attachments' values and writes drags and
    double clicks through them, inside change gestures.
*/
class SplineAttachments
{
public:
    /** The attachments of one knot's parameters for one channel. */
    struct KnotAttachments
    {
        std::unique_ptr<FloatAttachment> x;
        std::unique_ptr<FloatAttachment> y;
        std::unique_ptr<FloatAttachment> tangent;
        std::unique_ptr<FloatAttachment> smoothness;
    };

    /** The attachments of one knot: per channel X, Y, Tangent and Smoothness, and its switches. */
    struct LinkableKnotAttachments
    {
        std::array<KnotAttachments, 2> channelAttachments;
        std::unique_ptr<BoolAttachment> enabled;
        std::unique_ptr<BoolAttachment> linked;
    };

    /** Binds every knot of `splineParameters`, and the two channel switches of `symmetrySwitch`
        when one is given; message thread. */
    SplineAttachments (SplineParameters& splineParameters,
                       juce::AudioProcessorValueTreeState& valueTreeState,
                       std::function<void()> callback,
                       LinkableParameter<WrappedBoolParameter>* symmetrySwitch);

    /** The number of knots whose enabled switch is on; the fixed knots are not counted. */
    [[nodiscard]] int getNumActiveKnots() const;

    std::vector<LinkableKnotAttachments> knots;
    std::array<std::unique_ptr<BoolAttachment>, 2> symmetryAttachments;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SplineAttachments)
};

/** The ID of the parameter that backs a switch, or an empty string for a switch without one. */
[[nodiscard]] juce::String getSwitchParameterID (WrappedBoolParameter const& switchParameter);
