/*
 * Holds the built-in presets as a constant table and turns one of them into XML for restoring.
 * getFactoryPresets() hands out the table, and makeState() on a chosen entry walks that entry's id
 * and value pairs in order and writes one child element for each. The two share no mutable state,
 * so the calls need no set order beyond having a preset to convert. Ids are plain text that
 * nothing here checks against the parameters, so an entry has to spell its parameter's ID exactly,
 * channel suffix included.
 */
#include "FactoryPresets.h"

// The curves are drawn with the knots that are on by default (4 to 7), so each preset moves them
// and sets their slopes: a tangent of 1/R above the threshold is a ratio of R:1. Levels are the
// detector's, which sits well below the sample peaks on music. Channel 1 follows channel 0
// wherever its link is on, as it is by default.
const std::vector<FactoryPreset>& getFactoryPresets()
{
    // Built once, on the first call, which the language makes safe even when threads arrive
    // together; that call allocates, later ones do not. X is a knot's input level and Y its output
    // level, so Y - X is the gain there. In Bus Glue knot 6 goes from -20 to -20.5 and knot 7 from
    // 0 to -10: 20 dB more input gives 10.5 dB more output, about 1.9:1 on average, reaching 2:1
    // at the top with tangent 0.5. Where Y lies above X the level is raised: Upward Lift's knot 5
    // turns -50 into -44, a gain of 6 dB. Choices go by index, so Oversampling 2 is the 4x of
    // Soft-Knee Master and 3 the 8x of Linear-Phase Master.
    static const std::vector<FactoryPreset> presets{
        { "Bus Glue",
          "Gentle 2:1 over a soft knee, slow attack and linked channels, to hold a mix or a group bus together",
          { { "X_k5_ch0", -30.0f }, { "Y_k5_ch0", -30.0f }, { "X_k6_ch0", -20.0f }, { "Y_k6_ch0", -20.5f }, { "Tangent_k6_ch0", 0.7f }, { "X_k7_ch0", 0.0f }, { "Y_k7_ch0", -10.0f }, { "Tangent_k7_ch0", 0.5f }, { "Attack_ch0", 30.0f }, { "Release_ch0", 250.0f }, { "Stereo-Link", 100.0f }, { "Output-Gain_ch0", 1.0f } } },
        { "Vocal Leveller",
          "3:1 on the RMS level from -30 dB, to even out a voice's phrases before it sits in the mix",
          { { "X_k5_ch0", -40.0f }, { "Y_k5_ch0", -40.0f }, { "X_k6_ch0", -30.0f }, { "Y_k6_ch0", -30.5f }, { "Tangent_k6_ch0", 0.6f }, { "X_k7_ch0", 0.0f }, { "Y_k7_ch0", -20.0f }, { "Tangent_k7_ch0", 0.33f }, { "Metric_ch0", 1.0f }, { "Attack_ch0", 10.0f }, { "Release_ch0", 150.0f }, { "Stereo-Link", 100.0f }, { "Output-Gain_ch0", 3.0f } } },
        { "Drum Smash (Parallel)",
          "10:1 with a fast attack and release, mixed in at 40 % under the dry drums for weight without losing the hits",
          { { "X_k5_ch0", -44.0f }, { "Y_k5_ch0", -44.0f }, { "X_k6_ch0", -34.0f }, { "Y_k6_ch0", -34.5f }, { "Tangent_k6_ch0", 0.3f }, { "X_k7_ch0", 0.0f }, { "Y_k7_ch0", -37.0f }, { "Tangent_k7_ch0", 0.1f }, { "Attack_ch0", 1.0f }, { "Release_ch0", 60.0f }, { "Wet_ch0", 40.0f }, { "Output-Gain_ch0", 4.0f } } },
        { "Peak Catcher",
          "A hard 10:1 knee with 2 ms lookahead and a fast release, to take the loudest peaks off and leave the rest alone",
          { { "X_k6_ch0", -22.0f }, { "Y_k6_ch0", -22.0f }, { "X_k7_ch0", -14.0f }, { "Y_k7_ch0", -14.8f }, { "Tangent_k7_ch0", 0.1f }, { "Smoothness_k7_ch0", 0.5f }, { "Attack_ch0", 0.5f }, { "Release_ch0", 60.0f }, { "Smoothing-Time", 1.0f }, { "Lookahead", 2.0f }, { "Stereo-Link", 100.0f }, { "Output-Gain_ch0", 1.0f } } },
        { "Soft-Knee Master",
          "A wide knee from -40 dB easing to 1.7:1, slow and linked, 4x oversampled, for a finished mix",
          { { "X_k5_ch0", -40.0f }, { "Y_k5_ch0", -40.0f }, { "X_k6_ch0", -24.0f }, { "Y_k6_ch0", -24.5f }, { "Tangent_k6_ch0", 0.75f }, { "X_k7_ch0", 0.0f }, { "Y_k7_ch0", -12.0f }, { "Tangent_k7_ch0", 0.6f }, { "Attack_ch0", 40.0f }, { "Release_ch0", 400.0f }, { "Stereo-Link", 100.0f }, { "Oversampling", 2.0f }, { "Output-Gain_ch0", 2.0f } } },
        { "Upward Lift",
          "Raises quiet passages by up to 6 dB (upward compression) above a -70 dB floor, and eases the loudest by 2:1",
          { { "X_k4_ch0", -70.0f }, { "Y_k4_ch0", -70.0f }, { "X_k5_ch0", -50.0f }, { "Y_k5_ch0", -44.0f }, { "Tangent_k5_ch0", 0.6f }, { "X_k6_ch0", -20.0f }, { "Y_k6_ch0", -20.0f }, { "Tangent_k6_ch0", 0.8f }, { "X_k7_ch0", -10.0f }, { "Y_k7_ch0", -11.0f }, { "Tangent_k7_ch0", 0.6f }, { "Metric_ch0", 1.0f }, { "Attack_ch0", 5.0f }, { "Release_ch0", 250.0f }, { "Stereo-Link", 100.0f }, { "Output-Gain_ch0", -2.5f } } },
        { "Expander Gate",
          "Downward expansion below -32 dB, steepening towards -70 dB like a gate, to push down bleed and noise between notes",
          { { "X_k4_ch0", -70.0f }, { "Y_k4_ch0", -96.0f }, { "Tangent_k4_ch0", 3.0f }, { "X_k5_ch0", -45.0f }, { "Y_k5_ch0", -50.0f }, { "Tangent_k5_ch0", 2.0f }, { "X_k6_ch0", -32.0f }, { "Y_k6_ch0", -32.0f }, { "Attack_ch0", 2.0f }, { "Release_ch0", 120.0f }, { "Stereo-Link", 100.0f } } },
        { "De-Esser",
          "The detector hears only what lies above 5 kHz (24 dB/oct high-pass), fast, so sibilance is turned down and the rest is not",
          { { "Sidechain-HP-Slope_ch0", 2.0f }, { "Sidechain-HP-Cutoff_ch0", 5000.0f }, { "X_k5_ch0", -60.0f }, { "Y_k5_ch0", -60.0f }, { "X_k6_ch0", -44.0f }, { "Y_k6_ch0", -44.0f }, { "Tangent_k6_ch0", 0.5f }, { "X_k7_ch0", -20.0f }, { "Y_k7_ch0", -32.0f }, { "Tangent_k7_ch0", 0.25f }, { "Attack_ch0", 1.0f }, { "Release_ch0", 60.0f }, { "Smoothing-Time", 5.0f }, { "Stereo-Link", 100.0f } } },
        { "Mid-Side Width-Safe",
          "Mid-Side: 2.5:1 on the Mid, a gentle 1.4:1 on the Side, linked at 70 %, so the centre is held without the image narrowing or pumping",
          { { "Mid-Side", 1.0f }, { "Stereo-Link", 70.0f }, { "linked_k6", 0.0f }, { "linked_k7", 0.0f }, { "X_k6_ch0", -26.0f }, { "Y_k6_ch0", -26.5f }, { "Tangent_k6_ch0", 0.6f }, { "X_k7_ch0", 0.0f }, { "Y_k7_ch0", -14.0f }, { "Tangent_k7_ch0", 0.4f }, { "X_k6_ch1", -26.0f }, { "Y_k6_ch1", -26.0f }, { "Tangent_k6_ch1", 0.9f }, { "X_k7_ch1", 0.0f }, { "Y_k7_ch1", -6.0f }, { "Tangent_k7_ch1", 0.7f }, { "Attack_ch0", 15.0f }, { "Release_ch0", 200.0f }, { "Output-Gain_ch0", 1.0f } } },
        { "Linear-Phase Master",
          "2:1 over a soft knee at 8x oversampling with linear-phase filters, for mastering where phase must stay untouched",
          { { "Oversampling", 3.0f }, { "Linear-Phase-Oversampling", 1.0f }, { "X_k6_ch0", -20.0f }, { "Y_k6_ch0", -20.3f }, { "Tangent_k6_ch0", 0.7f }, { "X_k7_ch0", 0.0f }, { "Y_k7_ch0", -9.0f }, { "Tangent_k7_ch0", 0.5f }, { "Attack_ch0", 25.0f }, { "Release_ch0", 250.0f }, { "Stereo-Link", 100.0f }, { "Output-Gain_ch0", 1.0f } } },
        { "Feedback Opto",
          "Feedback topology on the RMS level with a slow release, for the smooth, programme-dependent feel of an optical leveller",
          { { "Topology", 1.0f }, { "Metric_ch0", 1.0f }, { "X_k6_ch0", -30.0f }, { "Y_k6_ch0", -30.0f }, { "Tangent_k6_ch0", 0.6f }, { "X_k7_ch0", 0.0f }, { "Y_k7_ch0", -15.0f }, { "Tangent_k7_ch0", 0.4f }, { "Attack_ch0", 10.0f }, { "Release_ch0", 500.0f }, { "Stereo-Link", 100.0f }, { "Output-Gain_ch0", 3.0f } } },
    };
    // The vector is constant and lives until the program shuts down, so references to its entries
    // stay valid between calls.
    return presets;
}

// Builds a new tree at each call and leaves the preset unchanged; the caller owns the result. The
// type becomes the root's tag name, so it must be a valid XML name. A preset without values gives
// a root with no children.
std::unique_ptr<juce::XmlElement> FactoryPreset::makeState (const juce::String& stateType) const
{
    auto state = std::make_unique<juce::XmlElement> (stateType);

    // The parameter tree's own form: a PARAM element per parameter with its ID and plain value.
    for (const auto& entry : values)
    {
        // The new child is appended and belongs to its parent, so the raw pointer must not be
        // deleted. Entries are not merged: an id listed twice would give two PARAM elements.
        auto* child = state->createNewChildElement ("PARAM");
        child->setAttribute ("id", entry.id);
        // The cast picks the floating-point overload outright. Widening is exact: 0.7f is passed
        // as about 0.699999988, and narrowing that to float gives 0.7f again.
        child->setAttribute ("value", (double) entry.value);
    }

    return state;
}
