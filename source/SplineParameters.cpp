/*
 * Builds the parameters of a spline's adjustable knots and tells its reader which knots count and
 * when their switches have changed. The constructor creates each parameter, keeps a raw pointer to
 * it and hands ownership to the list, so those pointers are good only while the list's later owner
 * keeps the parameters alive. After that, readSwitches() packs the switches into bit masks, and
 * needsReset() compares such a reading with the states remembered in each knot. Those remembered
 * states are the only members that change after construction, so needsReset() consumes a change as
 * it reports it.
 */
#include "SplineParameters.h"

#include "FiniteParameters.h"

namespace
{
juce::ParameterID makeId (const juce::String& id)
{
    // The 1 is JUCE's parameter version hint, and every parameter made here gets the same one.
    return { id, 1 };
}

std::unique_ptr<juce::AudioParameterFloat> makeFloat (const juce::String& id,
                                                      juce::NormalisableRange<float> range,
                                                      float defaultValue)
{
    return std::make_unique<FiniteFloatParameter> (makeId (id), id, range, defaultValue);
}
} // namespace

std::unique_ptr<juce::RangedAudioParameter> WrappedBoolParameter::createParameter (const juce::String& id,
                                                                                   bool defaultValue,
                                                                                   bool useBoolParameter)
{
    if (useBoolParameter)
    {
        auto parameter = std::make_unique<FiniteBoolParameter> (makeId (id), id, defaultValue);
        boolParameter = parameter.get();
        // Exactly one pointer may be set: isOn() tests the bool pointer first, so a stale one
        // would hide the float parameter.
        floatParameter = nullptr;
        return parameter;
    }

    auto parameter = makeFloat (id, { 0.0f, 1.0f, 1.0f, 1.0f }, defaultValue ? 1.0f : 0.0f);
    floatParameter = parameter.get();
    boolParameter = nullptr;
    return parameter;
}

bool WrappedBoolParameter::isOn() const
{
    if (boolParameter != nullptr)
        return boolParameter->get();

    // One of the two pointers must have been set before this call. The switch range has a step of
    // 1, so comparing exactly with zero is enough.
    return floatParameter->get() != 0.0f;
}

SplineParameters::KnotParameters* SplineParameters::LinkableKnotParameters::getActiveParameters (int channel)
{
    return getActiveParameters (channel, linked.isOn());
}

SplineParameters::KnotParameters* SplineParameters::LinkableKnotParameters::getActiveParameters (int channel, bool isLinked)
{
    // While linked, the channel argument is ignored and channel 1's own values stay untouched,
    // ready for when the link is released. Unlinked, channel must be 0 or 1.
    return isLinked ? &channelKnotParameters[0] : &channelKnotParameters[(size_t) channel];
}

bool SplineParameters::LinkableKnotParameters::needsReset()
{
    return needsReset (enabled.isOn(), linked.isOn());
}

bool SplineParameters::LinkableKnotParameters::needsReset (bool isEnabled, bool isLinked)
{
    // Compared before the remembered states are overwritten. Both start as false, so a knot whose
    // linked switch starts on reports a change on its first call.
    const auto changed = isEnabled != wasEnabled || isLinked != wasLinked;
    wasEnabled = isEnabled;
    wasLinked = isLinked;
    return changed;
}

SplineParameters::SplineParameters (juce::String prefix,
                                    ParameterList& layout,
                                    int numKnots,
                                    juce::NormalisableRange<float> rangeX_,
                                    juce::NormalisableRange<float> rangeY_,
                                    juce::NormalisableRange<float> rangeTangent_,
                                    std::function<bool (int)> isKnotEnabledByDefault,
                                    std::vector<KnotData> fixedKnots_)
    : fixedKnots (std::move (fixedKnots_))
    , rangeX (rangeX_)
    , rangeY (rangeY_)
    , rangeTangent (rangeTangent_)
{
    jassert (numKnots <= maxKnots);
    // The assertion vanishes in release builds, so the count is clamped as well; a knot past the
    // 32nd would have no bit in Switches.
    numKnots = juce::jmin (numKnots, maxKnots);
    knotParameters.reserve ((size_t) numKnots);

    const juce::NormalisableRange<float> switchRange{ 0.0f, 1.0f, 1.0f, 1.0f };
    const juce::NormalisableRange<float> smoothnessRange{ 0.0f, 1.0f, 0.01f, 1.0f };

    // The default tangent is the slope of the diagonal of the X/Y box.
    const auto defaultTangent = (rangeY.end - rangeY.start) / (rangeX.end - rangeX.start);

    for (int i = 0; i < numKnots; ++i)
    {
        // Knots are numbered from 1 in the IDs but from 0 in the code: knot 0 of channel 0 gets
        // prefix + "X_k1_ch0". Saved sessions find parameters by these IDs.
        const auto knotSuffix = juce::String::formatted ("_k%d", i + 1);
        const auto enabledByDefault = isKnotEnabledByDefault (i);

        LinkableKnotParameters knot;

        auto enabled = makeFloat (prefix + "enabled" + knotSuffix, switchRange, enabledByDefault ? 1.0f : 0.0f);
        // The pointer is taken before the move, which leaves the unique_ptr empty but the
        // parameter at the same address.
        knot.enabled.floatParameter = enabled.get();
        layout.add (std::move (enabled));

        auto linked = makeFloat (prefix + "linked" + knotSuffix, switchRange, 1.0f);
        knot.linked.floatParameter = linked.get();
        layout.add (std::move (linked));

        // Spread the default knots evenly along the diagonal, strictly inside the box. The
        // defaults sit on the parameters' steps: a host or a saved session can only hold stepped
        // values, so an exact default would be used by a fresh instance and lost by a restored
        // one. X and Y share a range, so the default curve stays the identity.
        const auto proportion = juce::jlimit (0.0f, 1.0f, (float) (i + 1) / (float) (numKnots + 1));
        const auto defaultX = rangeX.snapToLegalValue (rangeX.convertFrom0to1 (proportion));
        const auto defaultY = rangeY.snapToLegalValue (rangeY.convertFrom0to1 (proportion));

        for (size_t channel = 0; channel < 2; ++channel)
        {
            const auto suffix = knotSuffix + (channel == 0 ? "_ch0" : "_ch1");
            auto& parameters = knot.channelKnotParameters[channel];

            auto x = makeFloat (prefix + "X" + suffix, rangeX, defaultX);
            auto y = makeFloat (prefix + "Y" + suffix, rangeY, defaultY);
            auto tangent = makeFloat (prefix + "Tangent" + suffix, rangeTangent, defaultTangent);
            auto smoothness = makeFloat (prefix + "Smoothness" + suffix, smoothnessRange, 1.0f);

            parameters = { x.get(), y.get(), tangent.get(), smoothness.get() };

            // The order of the add() calls is the host's order: a knot's two switches, then X, Y,
            // Tangent and Smoothness for channel 0, then for channel 1.
            layout.add (std::move (x), std::move (y), std::move (tangent), std::move (smoothness));
        }

        knotParameters.push_back (knot);
    }
}

bool SplineParameters::needsReset()
{
    return needsReset (readSwitches());
}

bool SplineParameters::needsReset (const Switches& switches)
{
    // Stops at the first changed knot, leaving later ones unrecorded: if knots 1 and 3 change
    // together, this call returns true for knot 1 and the next one for knot 3.
    for (size_t i = 0; i < knotParameters.size(); ++i)
        if (knotParameters[i].needsReset (switches.isEnabled (i), switches.isLinked (i)))
            return true;

    return false;
}

SplineParameters::Switches SplineParameters::readSwitches() const
{
    Switches switches;

    for (size_t i = 0; i < knotParameters.size(); ++i)
    {
        // Knots 0 and 2 enabled give binary 101, or 5. The limit of 32 knots keeps the shift
        // within the mask's width.
        switches.enabled |= (knotParameters[i].enabled.isOn() ? 1u : 0u) << i;
        switches.linked |= (knotParameters[i].linked.isOn() ? 1u : 0u) << i;
    }

    return switches;
}

int SplineParameters::getNumActiveKnots() const
{
    // Fixed knots have no switch, so they count unconditionally. The others are read live, so the
    // result can differ from an earlier Switches reading.
    auto count = (int) fixedKnots.size();

    for (const auto& knot : knotParameters)
        if (knot.enabled.isOn())
            ++count;

    return count;
}
