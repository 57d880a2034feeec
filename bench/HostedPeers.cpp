// Velmora's LV2 build against another compressor and against another build of itself, each
// hosted as a DAW hosts it, through JUCE's LV2 hosting: 48 kHz stereo, 512-sample blocks, a
// music-like signal that both compress. The two plug-ins of a case take turns, a stretch of
// blocks each, so that a busy machine slows both alike; the counters give the median of the
// turns' ratios (this build's CPU time over the other plug-in's) and each one's median cost in
// ns per stereo frame (velmora_ns, other_ns).
//
//     bench_HostedPeers --benchmark_filter=againstDarc
//     VELMORA_LANDED_LV2=/path/to/LV2 bench_HostedPeers --benchmark_filter=againstLanded
//
// againstDarc needs x42-darc (Debian's x42-plugins). againstLanded compares this build with the
// Velmora.lv2 bundle in the folder VELMORA_LANDED_LV2 names (a build of another revision).
#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int signalLength = 1 << 17;
// Blocks per turn: about four seconds of audio, so that a turn outlasts the odd interruption.
constexpr int blocksPerTurn = 384;

const char* const velmoraUri = "https://velmora.audio/plugins/velmora";
const char* const darcUri = "http://gareus.org/oss/lv2/darc#stereo";

// The signal of bench_PluginRealtime, in single precision as a host sends it.
juce::AudioBuffer<float> makeMusic()
{
    juce::AudioBuffer<float> signal (2, signalLength);
    juce::Random random (7);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < signalLength; ++i)
        {
            const auto t = (double) i / sampleRate;
            const auto beat = std::exp (-12.0 * std::fmod (t, 0.5));
            const auto tone = 0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * (110.0 + 55.0 * c) * t);
            signal.setSample (c, i, (float) (beat * (0.6 * (random.nextDouble() - 0.5)) + tone));
        }
    return signal;
}

double threadSeconds()
{
    timespec now{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
}

/** One hosted plug-in with the blocks it is fed. Each has its own LV2 world, so that two
    bundles of the same plug-in can be loaded side by side. */
class Hosted
{
public:
    /** Loads the plug-in by URI, from bundleFolder if not empty, else from the standard LV2
        folders. Check isLoaded(). */
    Hosted (const juce::String& uri, const juce::String& bundleFolder)
    {
        if (bundleFolder.isNotEmpty())
            format.searchPathsForPlugins (juce::FileSearchPath (bundleFolder), true, false);

        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, uri);
        if (types.isEmpty())
        {
            error = "no LV2 plug-in " + uri + (bundleFolder.isNotEmpty() ? " in " + bundleFolder : juce::String());
            return;
        }

        instance = format.createInstanceFromDescription (*types[0], sampleRate, blockSize, error);
        if (instance == nullptr)
            return;

        juce::AudioProcessor::BusesLayout stereo;
        stereo.inputBuses.add (juce::AudioChannelSet::stereo());
        stereo.outputBuses.add (juce::AudioChannelSet::stereo());
        for (int bus = 1; bus < instance->getBusCount (true); ++bus)
            stereo.inputBuses.add (juce::AudioChannelSet::disabled());
        instance->setBusesLayout (stereo);
    }

    [[nodiscard]] bool isLoaded() const noexcept { return instance != nullptr; }
    [[nodiscard]] const juce::String& getError() const noexcept { return error; }

    /** Sets a parameter, found by name, to the number in text; false if there is no such
        parameter. */
    bool set (const juce::String& name, const juce::String& text)
    {
        return setNormalised (name, [&text] (juce::AudioProcessorParameter& p)
                              { return p.getValueForText (text); });
    }

    /** Sets a choice parameter to entry index of its count entries. JUCE's LV2 host reads an
        entry's name back into the wrong value, so the entry is given by its position. */
    bool setEntry (const juce::String& name, int index, int count)
    {
        return setNormalised (name, [&] (juce::AudioProcessorParameter&)
                              { return (float) index / (float) (count - 1); });
    }

    /** Prepares the plug-in and lets it settle into its settings: parameter changes reach an LV2
        plug-in with the next block, and a rebuild they start runs on the message thread. */
    void start (const juce::AudioBuffer<float>& music)
    {
        instance->prepareToPlay (sampleRate, blockSize);
        buffer.setSize (juce::jmax (2, instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()), blockSize);
        for (int round = 0; round < 3; ++round)
        {
            for (int b = 0; b < 8; ++b)
                process (music);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        }
        instance->prepareToPlay (sampleRate, blockSize);
    }

    /** CPU seconds of this thread for numBlocks blocks. */
    double run (const juce::AudioBuffer<float>& music, int numBlocks)
    {
        const auto begin = threadSeconds();
        for (int b = 0; b < numBlocks; ++b)
            process (music);
        return threadSeconds() - begin;
    }

private:
    template <class Normalised>
    bool setNormalised (const juce::String& name, Normalised&& normalised)
    {
        for (auto* parameter : instance->getParameters())
            if (parameter->getName (100) == name)
            {
                parameter->setValueNotifyingHost (normalised (*parameter));
                return true;
            }
        return false;
    }

    void process (const juce::AudioBuffer<float>& music)
    {
        buffer.clear();
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, music, c, position, blockSize);
        instance->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        position = (position + blockSize) % signalLength;
    }

    juce::LV2PluginFormat format;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::String error;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    int position = 0;
};

// The folder that holds this build's Velmora.lv2.
juce::String thisBuildsFolder()
{
    return juce::File (VELMORA_LV2_DIR).getParentDirectory().getFullPathName();
}

// Knots 1 and 2 as the knee of bench_PluginRealtime, at -30 dB with 2:1 above it.
bool setVelmora (Hosted& velmora, int order, bool linearPhase)
{
    return velmora.set ("enabled_k1", "1") && velmora.set ("X_k1_ch0", "-30") && velmora.set ("Y_k1_ch0", "-30")
           && velmora.set ("enabled_k2", "1") && velmora.set ("X_k2_ch0", "0") && velmora.set ("Y_k2_ch0", "-15")
           && velmora.set ("Tangent_k2_ch0", "0.5") && velmora.setEntry ("Oversampling", order, 6)
           && velmora.set ("Linear-Phase-Oversampling", linearPhase ? "1" : "0");
}

// Threshold -30 dB, half way to its strongest ratio, 10 ms attack, 300 ms release.
bool setDarc (Hosted& darc)
{
    return darc.set ("Threshold", "-30") && darc.set ("Ratio", "0.5") && darc.set ("Attack Time", "0.01")
           && darc.set ("Release Time", "0.3");
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    const auto n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

/** Runs the pair in turns, one turn each per iteration, this build first, and reports the
    medians. */
void compare (benchmark::State& state, Hosted& first, Hosted& second)
{
    const auto music = makeMusic();
    first.start (music);
    second.start (music);

    std::vector<double> ratios, firstCosts, secondCosts;
    constexpr double framesPerTurn = (double) blocksPerTurn * blockSize;
    for (auto _ : state)
    {
        const auto a = first.run (music, blocksPerTurn);
        const auto b = second.run (music, blocksPerTurn);
        ratios.push_back (a / b);
        firstCosts.push_back (a / framesPerTurn * 1.0e9);
        secondCosts.push_back (b / framesPerTurn * 1.0e9);
    }

    state.counters["ratio"] = median (ratios);
    state.counters["velmora_ns"] = median (firstCosts);
    state.counters["other_ns"] = median (secondCosts);
}

// Velmora (IIR filters) against x42-darc in stereo.
void againstDarc (benchmark::State& state)
{
    Hosted velmora (velmoraUri, thisBuildsFolder());
    Hosted darc (darcUri, {});
    if (!velmora.isLoaded() || !darc.isLoaded())
    {
        state.SkipWithError ((velmora.getError() + " " + darc.getError()).trim().toRawUTF8());
        return;
    }
    if (!setVelmora (velmora, (int) state.range (0), false) || !setDarc (darc))
    {
        state.SkipWithError ("a parameter was not found");
        return;
    }
    compare (state, velmora, darc);
}

// This build against the build in VELMORA_LANDED_LV2, both with the same settings.
void againstLanded (benchmark::State& state)
{
    const auto* landedFolder = std::getenv ("VELMORA_LANDED_LV2");
    if (landedFolder == nullptr)
    {
        state.SkipWithError ("VELMORA_LANDED_LV2 names no folder with the other build's Velmora.lv2");
        return;
    }
    Hosted velmora (velmoraUri, thisBuildsFolder());
    Hosted landed (velmoraUri, landedFolder);
    if (!velmora.isLoaded() || !landed.isLoaded())
    {
        state.SkipWithError ((velmora.getError() + " " + landed.getError()).trim().toRawUTF8());
        return;
    }
    const auto order = (int) state.range (0);
    const auto linearPhase = state.range (1) != 0;
    if (!setVelmora (velmora, order, linearPhase) || !setVelmora (landed, order, linearPhase))
    {
        state.SkipWithError ("a parameter was not found");
        return;
    }
    compare (state, velmora, landed);
}
} // namespace

// Seven turns each: the median of an odd number of interleaved pairs.
BENCHMARK (againstDarc)->ArgName ("order")->Arg (0)->Iterations (7)->Unit (benchmark::kMillisecond);
BENCHMARK (againstLanded)->ArgNames ({ "order", "fir" })->ArgsProduct ({ { 0, 3, 5 }, { 0, 1 } })->Iterations (7)->Unit (benchmark::kMillisecond);
