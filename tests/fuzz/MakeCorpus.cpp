// Writes the state fuzzer's seed corpus: real saved states of the processor, one per file, each
// with a different part of the parameter set moved away from its default (oversampling orders
// and filter kinds, topologies, Mid/Side, unlinked channels, knots at their extremes, both compare
// slots in use).
// Usage: velmora_fuzz_corpus <folder>

#include "PluginProcessor.h"

#include "PlainValues.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <utility>
#include <vector>

namespace
{
// One corpus file to be: the values set on a new processor, in list order, before its state is
// saved. Parameters not listed keep their defaults, so an empty list saves the default state.
struct Seed
{
    // Becomes the file name with ".state" added, so it must be unique: a second seed of the same
    // name would overwrite the first one's file.
    juce::String name;
    // The ids are held as bare pointers, not copies, so they must outlive the seed; string
    // literals do.
    std::vector<std::pair<const char*, float>> plainValues;
    /** When given, the seed compares: these are set in slot B, which stays active. */
    std::vector<std::pair<const char*, float>> slotBValues = {};
};

// Eight hand-written seeds, then ten generated ones, 18 files in all.
std::vector<Seed> makeSeeds()
{
    // Where a seed unlinks a pair, its link switch stands before the channel values, and main
    // applies them in that order.
    std::vector<Seed> seeds{
        { "default", {} },
        { "feedback-mid-side", { { "Topology", 1.0f }, { "Mid-Side", 1.0f }, { "Stereo-Link", 0.0f } } },
        { "sidechain-rms", { { "Topology", 2.0f }, { "Metric_ch0", 1.0f }, { "Smoothing-Time", 0.0f } } },
        { "detector-filters-lookahead",
          { { "Sidechain-HP-Slope_is_linked", 0.0f },
            { "Sidechain-HP-Slope_ch0", 3.0f },
            { "Sidechain-HP-Cutoff_ch0", 150.0f },
            { "Sidechain-LP-Slope_ch0", 1.0f },
            { "Sidechain-LP-Cutoff_ch0", 6000.0f },
            { "Sidechain-Listen", 1.0f },
            { "Lookahead", 20.0f } } },
        { "unlinked-channels",
          { { "Input-Gain_is_linked", 0.0f },
            { "Input-Gain_ch0", 12.0f },
            { "Input-Gain_ch1", -48.0f },
            { "Wet_is_linked", 0.0f },
            { "Wet_ch1", 30.0f },
            { "Attack_is_linked", 0.0f },
            { "Attack_ch1", 0.1f },
            { "Release_is_linked", 0.0f },
            { "Release_ch1", 2000.0f },
            { "Metric_is_linked", 0.0f },
            { "Metric_ch1", 1.0f } } },
        { "all-knots-extreme",
          { { "enabled_k1", 1.0f },
            { "enabled_k2", 1.0f },
            { "enabled_k3", 1.0f },
            { "enabled_k8", 1.0f },
            { "linked_k2", 0.0f },
            { "X_k1_ch0", 6.0f },
            { "Y_k1_ch0", -96.0f },
            { "Tangent_k1_ch0", -20.0f },
            { "Smoothness_k1_ch0", 0.0f },
            { "X_k2_ch1", -96.0f },
            { "Y_k2_ch1", 6.0f },
            { "Tangent_k2_ch1", 20.0f },
            { "X_k8_ch0", -96.0f },
            { "Attack-Delay_ch0", 25.0f },
            { "Release-Delay_ch0", 25.0f } } },
        { "fully-dry-gains", { { "Wet_ch0", 0.0f }, { "Output-Gain_ch0", 48.0f }, { "Input-Gain_ch0", 48.0f } } },
        { "compare-slots",
          { { "Oversampling", 2.0f }, { "Output-Gain_ch0", -48.0f } },
          { { "Oversampling", 5.0f }, { "Linear-Phase-Oversampling", 1.0f }, { "Output-Gain_ch0", 48.0f }, { "Topology", 1.0f }, { "Smoothing-Time", 0.0f } } },
    };

    // Order n oversamples by 2 to the power n, so 1 to 5 cover 2x to 32x, each with both filter
    // kinds; order 3 gives "order-3-minimum-phase" and "order-3-linear-phase".
    for (int order = 1; order <= 5; ++order)
        for (const auto linearPhase : { false, true })
            seeds.push_back ({ "order-" + juce::String (order) + (linearPhase ? "-linear-phase" : "-minimum-phase"),
                               { { "Oversampling", (float) order }, { "Linear-Phase-Oversampling", linearPhase ? 1.0f : 0.0f } } });

    return seeds;
}
} // namespace

int main (int argc, char** argv)
{
    // Wrong usage exits with 2, any later failure with 1, so a calling script can tell them apart.
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }

    // Must outlive every processor made below: it sets up JUCE's message manager, with this thread
    // as the message thread.
    const juce::ScopedJuceInitialiser_GUI juce;
    // A relative argument is resolved against the working directory, an absolute one is taken as
    // it is.
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));

    // Succeeds too when the folder already exists, so a rerun replaces seeds of the same name and
    // leaves other files alone.
    if (!folder.createDirectory())
    {
        std::fprintf (stderr, "cannot create %s\n", argv[1]);
        return 1;
    }

    for (const auto& seed : makeSeeds())
    {
        // A new processor for each seed, so that no value or compare slot carries over from the
        // one before.
        VelmoraAudioProcessor processor;

        // Stops at the first id or value refused. The values already set stay, but main then exits
        // before saving this seed; files of earlier seeds remain.
        const auto setAll = [&processor] (std::vector<std::pair<const char*, float>> const& values)
        {
            for (const auto& [id, plainValue] : values)
            {
                try
                {
                    testsupport::setPlain (processor, id, plainValue);
                }
                catch (const std::invalid_argument& error)
                {
                    std::fprintf (stderr, "%s\n", error.what());
                    return false;
                }
            }
            return true;
        };

        if (!setAll (seed.plainValues))
            return 1;

        // The switch must come between the two lists: what was set before it belongs to the first
        // slot, what follows to slot B. In "compare-slots" that leaves order 2 in one and order 5
        // in the other. Seeds without slot B values never switch.
        if (!seed.slotBValues.empty())
        {
            processor.compareSlots.switchTo (1);
            if (!setAll (seed.slotBValues))
                return 1;
        }

        juce::MemoryBlock state;
        processor.getStateInformation (state);

        if (!folder.getChildFile (seed.name + ".state").replaceWithData (state.getData(), state.getSize()))
        {
            std::fprintf (stderr, "cannot write %s\n", seed.name.toRawUTF8());
            return 1;
        }
    }

    return 0;
}
