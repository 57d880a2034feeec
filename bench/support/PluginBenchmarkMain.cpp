// The plug-in benchmarks run on JUCE's message thread, so parameter changes that rebuild the
// oversampling engine take effect at once. JUCE is shut down before the statics go, which a
// static initialiser could not promise.
#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
