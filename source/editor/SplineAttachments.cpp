/*
 * Connects every parameter of a spline's knots to attachments that share one callback, so a change
 * to any of them reaches the owner the same way. The constructor builds the whole set once, in the
 * order of the parameters, and later queries read the current values through it.
 */
#include "SplineAttachments.h"

#include "ParameterBinding.h"

#include <algorithm>

juce::String getSwitchParameterID (WrappedBoolParameter const& switchParameter)
{
    return idOf (switchParameter);
}

// The callback is copied into each attachment, so what it captures must outlive this object. The
// knot parameters are used without a null test and must exist; the symmetry switch may be null.
SplineAttachments::SplineAttachments (SplineParameters& splineParameters,
                                      juce::AudioProcessorValueTreeState& valueTreeState,
                                      std::function<void()> callback,
                                      LinkableParameter<WrappedBoolParameter>* symmetrySwitch)
{
    const juce::NormalisableRange<float> smoothnessRange{ 0.0f, 1.0f, 0.01f, 1.0f };

    knots.reserve (splineParameters.knotParameters.size());

    for (auto& knotParameters : splineParameters.knotParameters)
    {
        LinkableKnotAttachments knot;

        for (size_t channel = 0; channel < 2; ++channel)
        {
            const auto& parameters = knotParameters.channelKnotParameters[channel];
            auto& attachments = knot.channelAttachments[channel];
            attachments.x = FloatAttachment::make (valueTreeState, parameters.x->getParameterID(), callback, splineParameters.rangeX);
            attachments.y = FloatAttachment::make (valueTreeState, parameters.y->getParameterID(), callback, splineParameters.rangeY);
            attachments.tangent = FloatAttachment::make (valueTreeState, parameters.tangent->getParameterID(), callback, splineParameters.rangeTangent);
            attachments.smoothness = FloatAttachment::make (valueTreeState, parameters.smoothness->getParameterID(), callback, smoothnessRange);
        }

        // Enabled and linked exist once per knot and are shared by both channels, unlike the four
        // values above.
        knot.enabled = BoolAttachment::make (valueTreeState, getSwitchParameterID (knotParameters.enabled), callback);
        knot.linked = BoolAttachment::make (valueTreeState, getSwitchParameterID (knotParameters.linked), callback);

        knots.push_back (std::move (knot));
    }

    // A channel without a switch leaves its slot empty, so readers must test it.
    if (symmetrySwitch != nullptr)
        for (size_t channel = 0; channel < 2; ++channel)
            if (const auto* channelSwitch = symmetrySwitch->channelParameters[channel])
                symmetryAttachments[channel] = BoolAttachment::make (valueTreeState, getSwitchParameterID (*channelSwitch), callback);
}

// Counts afresh on each call; no knots gives 0.
int SplineAttachments::getNumActiveKnots() const
{
    return (int) std::count_if (knots.begin(), knots.end(), [] (const LinkableKnotAttachments& knot)
                                { return knot.enabled->getValue(); });
}
