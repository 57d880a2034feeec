/*
 * Runs tarnix::Oversampling<double> through its public units and buffers, once with IIR chains and
 * once with linear-phase FIR resamplers. Settings go into the engine constructor, which builds the
 * units, sizes the buffers and reports the latency; the tests then push noise or impulses through
 * an upsampler and hand its output, with the sample count it returned, to a downsampler. That
 * count matters because a FIR upsampler may deliver nothing while it starts up. Expected latencies
 * and buffer bounds come from separately built resamplers, and most signal comparisons are exact.
 * Units keep filter state between blocks, so units under comparison must see the same blocks in
 * the same order.
 */
#include "../support/OversamplingUnits.h"
#include "../support/Signals.h"

#include <tarnix/Oversampling.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

namespace
{

using bristo::InterleavedBuffer;
using bristo::ScalarBuffer;
using tarnix::Oversampling;
using tarnix::OversamplingSettings;
using testsupport::channelOf;
using testsupport::noise;
using Engine = Oversampling<double>;

/** Settings with no units at all, to which each test adds what it needs. */
OversamplingSettings emptySettings (int order, bool linearPhase)
{
    // Default-constructed settings already ask for three scalar-to-vec upsamplers and two
    // vec-to-vec downsamplers, so the counts are cleared first; otherwise a test that adds one
    // unit would get those as well.
    OversamplingSettings settings;
    testsupport::setUnitCounts (settings, {});
    settings.order = order;
    settings.linearPhase = linearPhase;
    return settings;
}

/** One unit of every kind and one shared buffer of each type. */
OversamplingSettings everyKind (int order, bool linearPhase)
{
    auto settings = emptySettings (order, linearPhase);
    testsupport::setUnitCounts (settings, testsupport::oneOfEveryKind);
    // The snapshot helper of the buffer tests reads element 0 of each unit list and of both shared
    // buffer lists, so none of these counts may drop to zero.
    settings.numScalarBuffers = 1;
    settings.numInterleavedBuffers = 1;
    return settings;
}

/** Start-up delays measured on resamplers built the way the engine builds its own. */
int firUpsamplerProbe (int order)
{
    // The constructor arguments must stay equal to those the engine uses, or the measured delay
    // belongs to another filter. The rate is the oversampling factor: order 3 gives 1 << 3, that
    // is 8.0.
    tarnix::TFirUnbufferedReampler<double> up (2, 4.0, 1024, 1.0);
    up.setRate (double (1 << order));
    return up.getNumSamplesBeforeOutputStarts();
}

// The delay returned here is counted in samples at the high rate, the downsampler's input, so a
// caller that wants base-rate samples has to divide it by the factor.
int firDownsamplerProbe (int order)
{
    tarnix::TFirDownsampler<double> down (2, 4.0, 1024, 1.0);
    down.setRate (double (1 << order));
    return down.getNumSamplesBeforeOutputStarts();
}

/** What the engine must report for FIR units of the given order. */
int expectedFirLatency (int order, bool countsUp, bool countsDown)
{
    // The upsampler's delay is already in base-rate samples and is added as it stands; the
    // downsampler's is divided by the factor. The division is an integer one and drops the
    // remainder: at order 3 a downsampler delay of 100 would add 100 / 8 = 12. The engine has to
    // round the same way for the exact comparison to hold.
    return (countsUp ? firUpsamplerProbe (order) : 0) + (countsDown ? firDownsamplerProbe (order) / (1 << order) : 0);
}

//==============================================================================
struct LatencyCase
{
    // Becomes part of the generated test name, so it must be unique in the table and hold only
    // characters that GoogleTest accepts there, which rules out spaces and hyphens.
    std::string name;
    testsupport::UnitCounts counts;
    // Whether an upsampler and a downsampler delay belong in the expected sum. They are written
    // out by hand for each case, not derived from the counts, so that the table itself fixes which
    // unit kinds contribute.
    bool countsUp, countsDown;
};

// The delay does not grow with the number of units: the second row asks for two units of one
// upsampler kind and the fourth for three different upsamplers, yet both expect a single upsampler
// delay. The third row expects the downsampler share alone although it also has an upsampler.
const std::vector<LatencyCase> latencyCases{
    { "PluginUnits", testsupport::pluginUnits, true, true },
    { "VecToVecUpsamplerAndVecToScalarDownsampler", { 0, 2, 0, 1, 0, 0 }, true, true },
    { "ScalarToScalarUnitsOnly", { 0, 0, 1, 0, 1, 0 }, false, true },
    { "UpsamplersOnly", { 1, 1, 1, 0, 0, 0 }, true, false },
    { "NoUnits", {}, false, false },
};

// The tuple holds the order, the linear-phase flag and the unit mix, in that sequence; the name
// generator and the Combine call below rely on it.
class OversamplingLatencyTest : public ::testing::TestWithParam<std::tuple<int, bool, LatencyCase>>
{
};

TEST_P (OversamplingLatencyTest, ReportsTheStartUpDelayOfOneUpAndOneDownsamplerOncePerConstruction)
{
    const auto [order, linearPhase, units] = GetParam();
    auto settings = emptySettings (order, linearPhase);
    testsupport::setUnitCounts (settings, units.counts);

    // A vector rather than a single int, so that a second report, or none, shows up in the size
    // check.
    std::vector<int> reported;
    // Has to be set before the engine is built, because the report is made during construction.
    settings.updateLatency = [&reported] (int latency)
    { reported.push_back (latency); };
    Engine engine (settings);

    // IIR chains count as no delay, and a FIR resampler at rate 1 swallows nothing.
    const int expected = linearPhase ? expectedFirLatency (order, units.countsUp, units.countsDown) : 0;
    // Fatal on purpose: the lines below index element 0.
    ASSERT_EQ (reported.size(), 1u);
    EXPECT_EQ (reported[0], expected);
    // Stated apart from the probes: were a probe to measure a delay at rate 1, the comparison
    // above would accept the same wrong value from the engine, while this one would not.
    if (order == 0)
    {
        EXPECT_EQ (reported[0], 0);
    }
    // Guards the opposite case, in which probe and engine agree on zero although a real FIR
    // upsampler must delay the signal.
    if (linearPhase && order > 0 && units.countsUp)
    {
        EXPECT_GT (reported[0], 0);
    }
}

// Builds names such as PluginUnitsFirOrder3 for order 3 with linear phase. Order, filter kind and
// case name all go in, since two instances with the same name would be rejected.
std::string latencyName (const ::testing::TestParamInfo<std::tuple<int, bool, LatencyCase>>& info)
{
    return std::get<2> (info.param).name + (std::get<1> (info.param) ? "Fir" : "Iir") + "Order" + std::to_string (std::get<0> (info.param));
}

// Range leaves out its upper end, so the orders are 0 to 5. With two filter kinds and five unit
// mixes that makes 60 instances.
INSTANTIATE_TEST_SUITE_P (Configurations,
                          OversamplingLatencyTest,
                          ::testing::Combine (::testing::Range (0, 6), ::testing::Bool(), ::testing::ValuesIn (latencyCases)),
                          latencyName);

TEST (Oversampling, EmptyLatencyCallbackIsSkipped)
{
    auto settings = emptySettings (3, true);
    // One FIR upsampler gives the engine a delay above zero to report, while updateLatency is left
    // unset. Getting past the constructor is the real check; the factor 1 << 3 = 8 only confirms
    // the engine is usable.
    settings.numScalarToVecUpsamplers = 1;
    Engine engine (settings);
    EXPECT_EQ (engine.oversamplingFactor, 8);
}

//==============================================================================
TEST (Oversampling, DefaultSettingsCopyTheSignalAtOrderZero)
{
    OversamplingSettings settings;
    int numCalls = 0;
    // Starts at a value the engine would not report, so that a missing call cannot pass for a
    // latency of 0.
    int latency = -1;
    settings.updateLatency = [&] (int l)
    {
        ++numCalls;
        latency = l;
    };
    Engine engine (settings);

    EXPECT_EQ (numCalls, 1);
    EXPECT_EQ (latency, 0);
    EXPECT_EQ (engine.oversamplingFactor, 1);
    ASSERT_EQ (engine.scalarToVecUpsamplers.size(), 3u);
    ASSERT_EQ (engine.vecToVecDownsamplers.size(), 2u);
    EXPECT_TRUE (engine.vecToScalarDownsamplers.empty());

    const auto left = noise (256, 1);
    const auto right = noise (256, 2);
    // The array needs pointers to non-const samples, while the noise vectors are const, hence the
    // casts.
    double* channels[] = { const_cast<double*> (left.data()), const_cast<double*> (right.data()) };

    auto& up = *engine.scalarToVecUpsamplers[0];
    ASSERT_EQ (up.processBlock (channels, 256), 256);
    EXPECT_EQ (channelOf (up.output, 0, 256), left);
    EXPECT_EQ (channelOf (up.output, 1, 256), right);

    auto& down = *engine.vecToVecDownsamplers[0];
    down.processBlock (up.output, 256, 256);
    // Compares addresses, not samples: at order 0 the downsampler hands back the very buffer it
    // was given. Its result therefore lives in the upsampler's output and changes as soon as that
    // is written again.
    EXPECT_EQ (&down.getOutput(), &up.output);
}

TEST (Oversampling, IirOrderFiveTurnsBlocksOf256Into8192Samples)
{
    OversamplingSettings settings;
    settings.order = 5;
    int latency = -1;
    settings.updateLatency = [&] (int l)
    { latency = l; };
    Engine engine (settings);

    EXPECT_EQ (latency, 0);
    EXPECT_EQ (engine.oversamplingFactor, 32);
    for (auto& up : engine.scalarToVecUpsamplers)
        EXPECT_EQ (up->output.getNumSamples(), 8192);

    const auto x = noise (256, 3);
    double* channels[] = { const_cast<double*> (x.data()), const_cast<double*> (x.data()) };
    auto& up = *engine.scalarToVecUpsamplers[0];
    ASSERT_EQ (up.processBlock (channels, 256), 8192);
    EXPECT_EQ (up.output.getNumSamples(), 8192);

    auto& down = *engine.vecToVecDownsamplers[0];
    // The first count is the number of high-rate samples to read, the second the number of
    // base-rate samples wanted: 8192 / 32 = 256.
    down.processBlock (up.output, 8192, 256);
    // Only a lower bound, because the output buffer may be longer than the block; a reader has to
    // go by the requested count, not by the buffer's length.
    EXPECT_GE (down.getOutput().getNumSamples(), 256);
}

TEST (Oversampling, KindsWithNoUnitsStayEmptyAndTheFactorSetsTheSharedLength)
{
    for (bool linearPhase : { false, true })
    {
        SCOPED_TRACE (linearPhase);
        auto settings = emptySettings (3, linearPhase);
        settings.numVecToVecDownsamplers = 1;
        settings.numScalarBuffers = 2;
        settings.numInterleavedBuffers = 1;
        Engine engine (settings);

        EXPECT_TRUE (engine.scalarToVecUpsamplers.empty());
        EXPECT_TRUE (engine.vecToVecUpsamplers.empty());
        EXPECT_TRUE (engine.scalarToScalarUpsamplers.empty());
        EXPECT_TRUE (engine.vecToScalarDownsamplers.empty());
        EXPECT_TRUE (engine.scalarToScalarDownsamplers.empty());
        ASSERT_EQ (engine.vecToVecDownsamplers.size(), 1u);
        ASSERT_EQ (engine.scalarBuffers.size(), 2u);
        ASSERT_EQ (engine.interleavedBuffers.size(), 1u);
        // The engine announces blocks of 256 by default, so order 3 gives 8 * 256 = 2048 samples,
        // and 4096 after the call with 512 below.
        EXPECT_EQ (engine.interleavedBuffers[0].getNumSamples(), 8 * 256);
        EXPECT_EQ (engine.interleavedBuffers[0].getNumChannels(), 2);

        // With no upsampler to bound it, the oversampled length is the block times the factor.
        engine.prepareBuffers (512);
        EXPECT_EQ (engine.interleavedBuffers[0].getNumSamples(), 8 * 512);
        for (const auto& buffer : engine.scalarBuffers)
            EXPECT_EQ (buffer.getNumSamples(), 8 * 512);
        if (linearPhase)
        {
            EXPECT_EQ (engine.vecToVecDownsamplers[0]->firInput.getNumSamples(), 8 * 512);
        }
    }
}

//==============================================================================
/** Every buffer of an engine with one unit of each kind, with what prepareBuffers must have
    made of it. */
class OversamplingBuffersTest : public ::testing::TestWithParam<bool>
{
protected:
    // The two constants belong together: factor must remain 1 << order, since the engines are
    // built from order and the expected lengths are computed from factor.
    static constexpr int order = 3;
    static constexpr int factor = 8;

    struct Entry
    {
        std::string name;
        int numSamples;
        int capacity;
        // Address of the first samples, or null for a buffer without channels. It is kept only to
        // be compared with a later snapshot, which reveals a reallocation, and owns nothing.
        const double* storage;
    };

    static Entry entry (const std::string& name, const InterleavedBuffer<double>& buffer)
    {
        // A buffer of the unused mode has no first element to ask for, so the count is checked
        // before the address is taken.
        return { name, buffer.getNumSamples(), buffer.getCapacity(), buffer.getNumBuffers2() > 0 ? buffer.getBuffer2 (0).get() : nullptr };
    }

    static Entry entry (const std::string& name, const ScalarBuffer<double>& buffer)
    {
        return { name, buffer.getNumSamples(), buffer.getCapacity(), buffer.getNumChannels() > 0 ? buffer[0] : nullptr };
    }

    /** The buffers in use in the engine's mode; those of the other mode have no channels. */
    static std::vector<Entry> snapshot (const Engine& engine, bool linearPhase)
    {
        // The sequence of entries is a contract with expectedLengths, which is matched by index:
        // six common entries, then two for IIR or six for FIR. A new buffer needs its length
        // inserted at the same position there.
        std::vector<Entry> entries;
        const auto& s2v = *engine.scalarToVecUpsamplers[0];
        const auto& v2v = *engine.vecToVecUpsamplers[0];
        const auto& s2s = *engine.scalarToScalarUpsamplers[0];
        const auto& v2sDown = *engine.vecToScalarDownsamplers[0];
        const auto& v2vDown = *engine.vecToVecDownsamplers[0];
        const auto& s2sDown = *engine.scalarToScalarDownsamplers[0];

        entries.push_back (entry ("ScalarToVec output", s2v.output));
        entries.push_back (entry ("VecToVec output", v2v.output));
        entries.push_back (entry ("ScalarToScalar output", s2s.output));
        entries.push_back (entry ("VecToVecDown output", v2vDown.output));
        entries.push_back (entry ("shared interleaved", engine.interleavedBuffers[0]));
        entries.push_back (entry ("shared scalar", engine.scalarBuffers[0]));

        if (linearPhase)
        {
            entries.push_back (entry ("ScalarToVec firOutput", s2v.firOutput));
            entries.push_back (entry ("VecToVec firInput", v2v.firInput));
            entries.push_back (entry ("VecToVec firOutput", v2v.firOutput));
            entries.push_back (entry ("VecToScalarDown firInput", v2sDown.firInput));
            entries.push_back (entry ("VecToVecDown firInput", v2vDown.firInput));
            entries.push_back (entry ("VecToVecDown firOutput", v2vDown.firOutput));
        }
        else
        {
            entries.push_back (entry ("ScalarToScalar iirOutput", s2s.iirOutput));
            entries.push_back (entry ("ScalarToScalarDown iirInput", s2sDown.iirInput));
        }
        return entries;
    }

    /** The lengths prepareBuffers (n) must give, in snapshot order. */
    static std::vector<int> expectedLengths (int n, bool linearPhase)
    {
        // For n = 256 this is 2048. In the lists below n marks base-rate buffers, such as a
        // downsampler's output or the vec-to-vec upsampler's FIR input, and up marks those at the
        // high rate.
        const int up = factor * n;
        if (!linearPhase)
            return { up, up, up, n, up, up, up, up };

        // Downsamplers and shared buffers take what the first upsampler can deliver at most.
        tarnix::TFirUnbufferedReampler<double> probe (2, 4.0, 1024, 1.0);
        // The bound depends on both the rate and the block length, so the probe gets both before
        // maxOutputSamples is read.
        probe.setRate (factor);
        probe.prepareBuffers (n);
        const int bound = probe.maxOutputSamples;
        return { up, up, up, n, bound, bound, up, n, up, bound, bound, n };
    }
};

TEST_P (OversamplingBuffersTest, ConstructionSizesEveryBufferForTheAnnouncedBlock)
{
    const bool linearPhase = GetParam();
    Engine engine (everyKind (order, linearPhase));
    EXPECT_EQ (engine.numSamplesPerBlock, 256);

    // At construction the downsamplers take the block times the factor.
    auto lengths = expectedLengths (256, linearPhase);
    if (linearPhase)
    {
        // Positions 4 and 5 are the shared buffers, 9 and 10 the FIR inputs of the vec-to-scalar
        // and vec-to-vec downsamplers. They start at 8 * 256 = 2048 and take the upsampler's bound
        // only once prepareBuffers has grown the block.
        lengths[4] = lengths[5] = factor * 256;
        lengths[9] = lengths[10] = factor * 256;
    }

    const auto entries = snapshot (engine, linearPhase);
    ASSERT_EQ (entries.size(), lengths.size());
    for (size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ (entries[i].numSamples, lengths[i]) << entries[i].name;

    // The buffers of the other mode have no channels.
    const auto& s2v = *engine.scalarToVecUpsamplers[0];
    const auto& s2s = *engine.scalarToScalarUpsamplers[0];
    EXPECT_EQ (s2v.firOutput.getNumChannels(), linearPhase ? 2 : 0);
    EXPECT_EQ (s2s.iirOutput.getNumChannels(), linearPhase ? 0 : 2);
    // Exactly one of the two filter pointers is set, depending on the mode, so code that uses a
    // unit must test the mode before dereferencing either.
    EXPECT_EQ (s2v.iirUpsampler == nullptr, linearPhase);
    EXPECT_EQ (s2v.firUpsampler == nullptr, !linearPhase);
}

TEST_P (OversamplingBuffersTest, LongerBlockGrowsEveryBufferOnceAndShorterOrEqualBlocksChangeNothing)
{
    const bool linearPhase = GetParam();
    Engine engine (everyKind (order, linearPhase));
    const auto before = snapshot (engine, linearPhase);

    engine.prepareBuffers (512);
    EXPECT_EQ (engine.numSamplesPerBlock, 512);
    const auto grown = snapshot (engine, linearPhase);
    const auto lengths = expectedLengths (512, linearPhase);
    ASSERT_EQ (grown.size(), lengths.size());
    for (size_t i = 0; i < grown.size(); ++i)
    {
        SCOPED_TRACE (grown[i].name);
        EXPECT_EQ (grown[i].numSamples, lengths[i]);
        // Capacity may exceed the length through rounding up in the allocation, hence no exact
        // comparison.
        EXPECT_GE (grown[i].capacity, lengths[i]);
        EXPECT_GT (grown[i].numSamples, before[i].numSamples);
    }

    if (!linearPhase)
    {
        using Upsampler = tarnix::IirUpsamplerFactory<double>::Upsampler;
        using Downsampler = tarnix::IirDownsamplerFactory<double>::Downsampler;
        // The units hold their IIR chain through a base type, so the concrete type is needed to
        // read its block limit. The cast yields null if the engine built something else, which the
        // assertions catch before use.
        const auto* up = dynamic_cast<const Upsampler*> (engine.scalarToVecUpsamplers[0]->iirUpsampler.get());
        const auto* down = dynamic_cast<const Downsampler*> (engine.vecToVecDownsamplers[0]->iirDownsampler.get());
        ASSERT_NE (up, nullptr);
        ASSERT_NE (down, nullptr);
        // Both limits count base-rate samples, so the downsampler's is 512 as well and not 8 *
        // 512.
        EXPECT_EQ (up->getMaxSamplesPerBlock(), 512);
        EXPECT_EQ (down->getMaxSamplesPerBlock(), 512);
    }

    // The block length only grows: asking for 256 after 512 leaves 512 in force. Equal storage
    // addresses show that nothing was reallocated, so pointers into the buffers survive such
    // calls.
    for (int n : { 256, 512 })
    {
        SCOPED_TRACE (n);
        engine.prepareBuffers (n);
        EXPECT_EQ (engine.numSamplesPerBlock, 512);
        const auto after = snapshot (engine, linearPhase);
        for (size_t i = 0; i < after.size(); ++i)
        {
            SCOPED_TRACE (after[i].name);
            EXPECT_EQ (after[i].numSamples, grown[i].numSamples);
            EXPECT_EQ (after[i].capacity, grown[i].capacity);
            EXPECT_EQ (after[i].storage, grown[i].storage);
        }
    }
}

//==============================================================================
// The units the plug-in never builds must compute exactly what the plug-in's own pair does
// with the same filters: every unit starts cleared and sees the same signal.
TEST_P (OversamplingBuffersTest, EveryUnitKindComputesWhatThePluginUnitsCompute)
{
    const bool linearPhase = GetParam();
    Engine engine (everyKind (order, linearPhase));
    auto& s2v = *engine.scalarToVecUpsamplers[0];
    auto& v2v = *engine.vecToVecUpsamplers[0];
    auto& s2s = *engine.scalarToScalarUpsamplers[0];
    auto& v2sDown = *engine.vecToScalarDownsamplers[0];
    auto& v2vDown = *engine.vecToVecDownsamplers[0];
    auto& s2sDown = *engine.scalarToScalarDownsamplers[0];

    constexpr int n = 256;
    ScalarBuffer<double> downArrays (2, n);
    ScalarBuffer<double> downArrays2 (2, n);
    int numBlocksWithOutput = 0;

    for (int block = 0; block < 6; ++block)
    {
        SCOPED_TRACE (block);
        ScalarBuffer<double> input (2, n);
        // Left uses seeds 10 to 15 and right 20 to 25 over the six blocks. No seed repeats, so
        // swapped channels or a block processed twice would not go unnoticed.
        const auto left = noise (n, 10 + (unsigned) block);
        const auto right = noise (n, 20 + (unsigned) block);
        std::copy (left.begin(), left.end(), input[0]);
        std::copy (right.begin(), right.end(), input[1]);
        InterleavedBuffer<double> packed;
        packed.interleave (input.get(), 2, n);

        // The count is taken from the first unit and required of the other two. In FIR mode it can
        // differ from block to block, so it must not be replaced by n * factor.
        const int count = s2v.processBlock (input.get(), n);
        ASSERT_EQ (v2v.processBlock (packed, n), count);
        ASSERT_EQ (s2s.processBlock (input.get(), n), count);
        if (!linearPhase)
        {
            EXPECT_EQ (count, n * factor);
        }
        if (count == 0)
            continue; // a FIR upsampler still starting up; the plug-in skips such blocks
        ++numBlocksWithOutput;

        for (int ch : { 0, 1 })
        {
            const auto expected = channelOf (s2v.output, ch, count);
            EXPECT_EQ (channelOf (v2v.output, ch, count), expected);
            EXPECT_EQ (channelOf (s2s.output, ch, count), expected);
        }

        // Copies, since at order 0 an IIR downsampler would hand back its input.
        ScalarBuffer<double> high (2, count);
        s2v.output.deinterleave (high.get(), 2, count);
        v2vDown.processBlock (s2v.output, count, n);
        // This unit and the scalar-to-scalar one write into arrays supplied by the caller, whereas
        // the vec-to-vec downsampler keeps its result and offers it through getOutput. Hence the
        // two separate destinations.
        v2sDown.processBlock (s2v.output, count, downArrays.get(), n);
        s2sDown.processBlock (high.get(), count, downArrays2.get(), n);

        for (int ch : { 0, 1 })
        {
            const auto expected = channelOf (v2vDown.getOutput(), ch, n);
            EXPECT_EQ (channelOf (downArrays, ch, n), expected);
            EXPECT_EQ (channelOf (downArrays2, ch, n), expected);
        }
    }
    // Without this, a FIR engine that delivered nothing in all six blocks would skip each
    // comparison and still pass.
    EXPECT_GT (numBlocksWithOutput, 0);
}

INSTANTIATE_TEST_SUITE_P (FilterKinds, OversamplingBuffersTest, ::testing::Bool(), [] (const auto& paramInfo)
                          { return std::string (paramInfo.param ? "Fir" : "Iir"); });

//==============================================================================
/** An impulse through the plug-in's pair of units in linear-phase mode, driven as the block
    pipeline drives them: a block for which the upsampler delivers nothing comes out silent. */
class OversamplingFirImpulseTest : public ::testing::TestWithParam<int>
{
};

TEST_P (OversamplingFirImpulseTest, ImpulseComesOutExactlyTheReportedLatencyLater)
{
    const int order = GetParam();
    OversamplingSettings settings;
    settings.order = order;
    settings.linearPhase = true;
    int latency = -1;
    settings.updateLatency = [&] (int l)
    { latency = l; };
    Engine engine (settings);
    ASSERT_GT (latency, 0);

    constexpr int n = 256;
    // Twelve blocks give 3072 samples. The symmetry check reads 199 samples past the peak, so with
    // the later impulse at 1234 the latency may be at most 1638 (1234 + 1638 + 199 = 3071). A
    // longer filter needs more blocks.
    constexpr int numBlocks = 12;
    // Far enough in that the whole symmetric response lies after the start of the stream.
    const int impulseAt[] = { 1000, 1234 };

    std::vector<std::vector<double>> in (2, std::vector<double> (n * numBlocks, 0.0));
    // The impulses fall in different blocks (1000 is sample 232 of block 3, 1234 is sample 210 of
    // block 4) and differ in size and sign, so mixed-up channels cannot pass.
    in[0][(size_t) impulseAt[0]] = 1.0;
    in[1][(size_t) impulseAt[1]] = -0.5;
    std::vector<std::vector<double>> out (2);

    auto& up = *engine.scalarToVecUpsamplers[0];
    auto& down = *engine.vecToVecDownsamplers[0];
    for (int block = 0; block < numBlocks; ++block)
    {
        engine.prepareBuffers (n);
        double* channels[] = { in[0].data() + block * n, in[1].data() + block * n };
        const int count = up.processBlock (channels, n);
        for (int ch : { 0, 1 })
        {
            if (count == 0)
            {
                // The silent block keeps the output exactly as long as the input. If it were left
                // out, later samples would move forward by 256 and the peak would no longer sit at
                // impulse plus latency.
                out[(size_t) ch].insert (out[(size_t) ch].end(), n, 0.0);
                continue;
            }
            // One call processes both channels, so it runs for the first channel only. A second
            // call for the same block would advance the filter state twice and spoil the following
            // blocks.
            if (ch == 0)
                down.processBlock (up.output, count, n);
            const auto y = channelOf (down.getOutput(), ch, n);
            out[(size_t) ch].insert (out[(size_t) ch].end(), y.begin(), y.end());
        }
    }

    for (int ch : { 0, 1 })
    {
        SCOPED_TRACE (ch);
        const auto& y = out[(size_t) ch];
        // Magnitudes are compared because the second channel peaks below zero. On a tie the
        // earliest sample wins.
        size_t peak = 0;
        for (size_t i = 0; i < y.size(); ++i)
            if (std::abs (y[i]) > std::abs (y[peak]))
                peak = i;

        const int expectedPeak = impulseAt[ch] + latency;
        EXPECT_EQ ((int) peak, expectedPeak);

        // Linear phase: the response is symmetric about the delayed impulse. Both halves come
        // from the same filter taps, so they agree up to the rounding of the two convolutions.
        const double tolerance = 1e-12 * std::abs (y[(size_t) expectedPeak]);
        for (int k = 1; k < 200; ++k)
            ASSERT_NEAR (y[(size_t) (expectedPeak + k)], y[(size_t) (expectedPeak - k)], tolerance) << "offset " << k;
    }
}

// Starts at order 1, because order 0 reports a latency of 0 and would fail the assertion that it
// is positive.
INSTANTIATE_TEST_SUITE_P (Orders, OversamplingFirImpulseTest, ::testing::Range (1, 6), [] (const auto& paramInfo)
                          { return "Order" + std::to_string (paramInfo.param); });

} // namespace

namespace
{
class UpsamplerStateCopy : public ::testing::TestWithParam<std::tuple<int, bool>>
{
protected:
    /** Feeds blocks of the two signals (one per channel) to up and returns its valid output. */
    static std::vector<double> feed (Engine::ScalarToVecUpsampler& up, const std::vector<double>& left, const std::vector<double>& right, int blockSize)
    {
        // Output is gathered block by block, the left channel's samples before the right's. A
        // block that yields nothing adds nothing, and input left over after the last whole block
        // is not fed, so callers pass multiples of the block size.
        std::vector<double> produced;
        for (size_t start = 0; start + (size_t) blockSize <= left.size(); start += (size_t) blockSize)
        {
            double* channels[] = { const_cast<double*> (left.data() + start), const_cast<double*> (right.data() + start) };
            const int n = up.processBlock (channels, blockSize);
            for (int c = 0; c < 2; ++c)
            {
                const auto samples = channelOf (up.output, c, n);
                produced.insert (produced.end(), samples.begin(), samples.end());
            }
        }
        return produced;
    }
};
} // namespace

// An upsampler that takes over another's state must go on exactly as the other does, as if it
// had heard the other's input itself: the same bits from then on, also for a linear-phase
// upsampler still starting up or with a start-up delay already behind it. The copy's own
// history (another signal here) must leave no trace.
TEST_P (UpsamplerStateCopy, GoesOnAsTheUpsamplerItCopied)
{
    const auto [order, linearPhase] = GetParam();
    auto settings = emptySettings (order, linearPhase);
    testsupport::setUnitCounts (settings, testsupport::pluginUnits);
    Engine engine (settings);
    auto& source = *engine.scalarToVecUpsamplers[0];
    // Taken from the same engine, so both units have the same order and filter kind, which
    // copyStateFrom requires.
    auto& copy = *engine.scalarToVecUpsamplers[2];

    // 64 samples are a single block, which catches a FIR upsampler while it starts up; 2048 are 32
    // blocks. The units are not rebuilt between rounds, so the second copy also has to replace the
    // state left by the first round.
    for (const int before : { 64, 2048 })
    {
        SCOPED_TRACE ("samples before the copy: " + std::to_string (before));
        feed (source, noise (before, 11), noise (before, 12), 64);
        feed (copy, noise (before, 13), noise (before, 14), 64);

        ASSERT_TRUE (copy.copyStateFrom (source));

        const auto left = noise (1024, 15);
        const auto right = noise (1024, 16);
        // The source runs on before the copy does. If the two shared state instead of each owning
        // it, the copy would continue 1024 samples too late and the results would differ.
        const auto expected = feed (source, left, right, 64);
        EXPECT_EQ (feed (copy, left, right, 64), expected);
    }
}

INSTANTIATE_TEST_SUITE_P (OrdersAndFilterKinds, UpsamplerStateCopy, ::testing::Combine (::testing::Values (1, 3, 5), ::testing::Bool()));

// Upsamplers of another order or filter kind have another state; taking it is refused and
// leaves the upsampler as it was.
TEST (UpsamplerStateCopy, RefusesAnUpsamplerBuiltOtherwise)
{
    struct Case
    {
        int order;
        bool linearPhase;
    };
    // Measured against the order 3 IIR engine built below, the cases differ in order alone, in
    // filter kind alone, and in both.
    const Case others[] = { { 2, false }, { 3, true }, { 2, true } };
    for (const auto& other : others)
    {
        SCOPED_TRACE ("order " + std::to_string (other.order) + (other.linearPhase ? " FIR" : " IIR"));
        auto settings = emptySettings (3, false);
        testsupport::setUnitCounts (settings, testsupport::pluginUnits);
        Engine engine (settings);
        auto otherSettings = emptySettings (other.order, other.linearPhase);
        testsupport::setUnitCounts (otherSettings, testsupport::pluginUnits);
        Engine otherEngine (otherSettings);

        auto& up = *engine.scalarToVecUpsamplers[0];
        // The control: it hears the same blocks as the other unit but is not asked to copy, so it
        // shows what the output must be when the refused call has changed nothing.
        auto& twin = *engine.scalarToVecUpsamplers[1];
        const auto x = noise (256, 21);
        double* channels[] = { const_cast<double*> (x.data()), const_cast<double*> (x.data()) };
        up.processBlock (channels, 256);
        twin.processBlock (channels, 256);
        // Gives the foreign upsampler a history of its own; state partly taken over from an idle
        // unit could be harder to tell from none.
        otherEngine.scalarToVecUpsamplers[0]->processBlock (channels, 256);

        EXPECT_FALSE (up.copyStateFrom (*otherEngine.scalarToVecUpsamplers[0]));

        const auto y = noise (256, 22);
        double* next[] = { const_cast<double*> (y.data()), const_cast<double*> (y.data()) };
        const int n = up.processBlock (next, 256);
        ASSERT_EQ (twin.processBlock (next, 256), n);
        // One channel is enough here, since both channels were fed the same signal.
        EXPECT_EQ (channelOf (up.output, 0, n), channelOf (twin.output, 0, n));
    }
}
