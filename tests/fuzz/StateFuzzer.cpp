// libFuzzer target: arbitrary bytes as the host's saved state. A crash, a sanitizer report, a
// non-finite output sample or a parameter left outside its range stops the run and leaves the
// input as crash-<hash>; such inputs go into tests/fuzz/regressions/, which
// velmora_stress_tests replays.

#include "StateFuzzHarness.h"

#include <juce_events/juce_events.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// libFuzzer's entry points, which it declares only in its own driver.
extern "C" int LLVMFuzzerInitialize (int*, char***);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

// The fuzzing thread is JUCE's message thread, as the host's thread is in a plug-in. Never
// destroyed: singletons made while fuzzing register with JUCE statics that die before any static
// of this file would, and shutting JUCE down after them frees their storage twice.
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    static const auto* juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juceInitialiser);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (const auto outcome = statefuzz::restoreAndProcess (data, size); !outcome.isClean())
    {
        std::fprintf (stderr, "%d non-finite output samples, %d parameters out of range\n", outcome.nonFiniteSamples, outcome.parametersOutOfRange);
        std::abort();
    }

    return 0;
}
