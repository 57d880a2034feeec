/*
 * Checks that processing audio leaves the heap alone once a first block has gone through. A host
 * object feeds generated music to the processor block by block, arms the allocation counter just
 * around processBlock and hands back the counts, which a helper turns into a test failure. One
 * test first proves the counter itself, since the zeros expected elsewhere mean nothing without
 * it. The others run the processor over varying block sizes in many settings, and with parameters
 * changing between blocks. Both send one full-size block, whose counts are dropped, before they
 * start checking.
 */
#include "DirectHost.h"
#include "HostConditions.h"
#include "support/CountingAllocator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

using robustness::HostCondition;

namespace
{
/** The processor set up for one condition, with the host's buffers allocated up front, so that
    only what happens inside processBlock is counted. */
class CountingHost : public robustness::DirectHost
{
public:
    explicit CountingHost (const HostCondition& c)
        : DirectHost (c)
        , numChannels (getNumChannels())
        , music (robustness::makeMusic (numChannels, musicLength, c.sampleRate))
    {
        // Sized once for the largest block the host announces; shorter blocks reuse the same
        // storage through views, so no resizing happens later.
        doubleBlock.setSize (numChannels, c.blockSize);
        floatBlock.setSize (numChannels, c.blockSize);
    }

    /** Processes the next n samples of the music; returns the heap traffic inside processBlock. */
    robustness::AllocationCounts countBlock (int n)
    {
        // The fill loop below writes n samples into buffers that hold blockSize, so a larger n
        // would run past their end. The check is active in debug builds only.
        jassert (n <= condition.blockSize);

        // processBlock works in place and overwrites its input, so the samples are copied in
        // afresh for each call. Both precisions are filled, though just one is processed.
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < n; ++i)
            {
                // The music plays as a loop: with position 16380 and n = 10, samples 16380 to
                // 16383 are followed by 0 to 5, and position then becomes 6.
                const auto x = music.getSample (c, (position + i) % musicLength);
                doubleBlock.setSample (c, i, x);
                floatBlock.setSample (c, i, (float) x);
            }
        position = (position + n) % musicLength;

        // Views of the first n samples; up to 32 channels they keep their pointers inline.
        juce::AudioBuffer<double> doubleView (doubleBlock.getArrayOfWritePointers(), numChannels, n);
        juce::AudioBuffer<float> floatView (floatBlock.getArrayOfWritePointers(), numChannels, n);

        // The reset comes after the copying and the building of the views, and counting is armed
        // only for the inner scope, so that the harness's own work stays out of the result. The
        // counts are read once that scope has closed.
        robustness::resetAllocationCounts();
        {
            const robustness::ScopedAllocationCount counting;
            if (condition.doublePrecision)
                processor.processBlock (doubleView, midi);
            else
                processor.processBlock (floatView, midi);
        }
        return robustness::getAllocationCounts();
    }

    static constexpr int musicLength = 1 << 14;

    // Must stay declared before music: members are initialised in declaration order, and music is
    // built with this channel count.
    int numChannels;
    juce::AudioBuffer<double> music;
    int position = 0;
    juce::AudioBuffer<double> doubleBlock;
    juce::AudioBuffer<float> floatBlock;
    juce::MidiBuffer midi;
};

/** Fails with the first offending call's stack when a block allocated or freed memory. */
void expectNoHeapTraffic (const robustness::AllocationCounts& counts, size_t block, int n)
{
    if (counts.allocations == 0 && counts.deallocations == 0)
        return;

    // This failure is nonfatal and does not stop the caller, which is why the loops that call this
    // check HasNonfatalFailure themselves.
    ADD_FAILURE() << "block " << block << " of " << n << " samples: " << counts.allocations << " allocations, "
                  << counts.deallocations << " deallocations\n"
                  << robustness::describeFirstCalls();
}

/** Runs a tenth of a second (at least 24 blocks) through the varying block schedule; the first
    block, of the full announced size, is not counted. */
void expectNoHeapTrafficAfterTheFirstBlock (CountingHost& host)
{
    // A copy, because varying blocks are wanted for the schedule alone; the host keeps the
    // condition it was set up with.
    auto c = host.condition;
    c.varyingBlocks = true;
    // The length is in samples, whichever is larger: at 48000 Hz with blocks of 512 it is 12288
    // (24 blocks) rather than 4800, while at 192000 Hz with blocks of 64 it is 19200 rather than
    // 1536.
    const auto schedule = robustness::blockSchedule (c, juce::jmax ((int) (0.1 * c.sampleRate), 24 * c.blockSize));

    host.countBlock (schedule.front());

    for (size_t b = 1; b < schedule.size(); ++b)
    {
        expectNoHeapTraffic (host.countBlock (schedule[b]), b, schedule[b]);
        // Stops at the first offending block, so that one cause does not fill the log with a stack
        // for each later block.
        if (::testing::Test::HasNonfatalFailure())
            return;
    }
}
} // namespace

// The counter must see every way of getting memory, or a zero below would prove nothing.
TEST (CountingAllocator, CountsEveryFormOfAllocationOnlyWhileArmed)
{
    // The pointer itself is volatile, so storing to it counts as a visible effect; without that
    // the compiler may drop a matching new and delete altogether. Being static, it can be used by
    // the lambdas without a capture.
    static void* volatile sink = nullptr;

    // Each entry frees what it allocates, so one armed call must show at least one allocation and
    // one deallocation.
    const std::vector<std::pair<const char*, std::function<void()>>> forms{
        { "new", []
          { sink = new int (1); delete static_cast<int*> (sink); } },
        { "new[]", []
          { sink = new int[3]; delete[] static_cast<int*> (sink); } },
        { "aligned new", []
          { sink = ::operator new (64, std::align_val_t (64)); ::operator delete (sink, std::align_val_t (64)); } },
        { "nothrow new", []
          { sink = ::operator new (16, std::nothrow); ::operator delete (sink, std::nothrow); } },
        { "vector growth", []
          { std::vector<double> v; v.resize (100); sink = v.data(); } },
        { "juce::HeapBlock", []
          { juce::HeapBlock<float> block (256); sink = block.get(); } },
        { "juce::AudioBuffer", []
          { juce::AudioBuffer<double> buffer (2, 512); sink = buffer.getWritePointer (0); } },
        { "malloc", []
          { sink = std::malloc (32); std::free (sink); } },
        { "posix_memalign", []
          { void* p = nullptr; if (posix_memalign (&p, 64, 128) == 0) sink = p; std::free (p); } },
    };

    for (const auto& [name, allocate] : forms)
    {
        SCOPED_TRACE (name);
        // The two JUCE classes belong here because their storage comes from the malloc family, not
        // from operator new. Where C calls cannot be counted, these forms are skipped instead of
        // failing.
        const auto isCFunction = std::string (name) == "malloc" || std::string (name) == "posix_memalign" || std::string (name) == "juce::HeapBlock" || std::string (name) == "juce::AudioBuffer";
        if (isCFunction && !robustness::countsCAllocations())
            continue;

        robustness::resetAllocationCounts();
        allocate();
        EXPECT_EQ (robustness::getAllocationCounts().allocations, 0) << "counted while not armed";

        {
            const robustness::ScopedAllocationCount counting;
            allocate();
        }
        const auto counts = robustness::getAllocationCounts();
        // Lower bounds, as a single form may pass through more than one counted call.
        EXPECT_GE (counts.allocations, 1);
        EXPECT_GE (counts.deallocations, 1);
        EXPECT_NE (robustness::describeFirstCalls().find ("first allocation"), std::string::npos);
    }
}

class AudioThread : public ::testing::TestWithParam<HostCondition>
{
};

// Blocks up to the announced size must not touch the heap: an allocation can block on the
// allocator's lock and make the host's callback miss its deadline.
TEST_P (AudioThread, AllocatesNothingForBlocksUpToThePreparedSize)
{
    CountingHost host (GetParam());
    expectNoHeapTrafficAfterTheFirstBlock (host);
}

// Gives 24 cases per order: two precisions, three topologies, two filter kinds, sidechain on and
// off. Mid/Side follows the parity of the order (0 off, 1 on) instead of adding a loop, which
// would double the number; each order therefore runs with one coding here.
INSTANTIATE_TEST_SUITE_P (EverySetting, AudioThread, ::testing::ValuesIn ([]
                                                                          {
                              std::vector<HostCondition> conditions;
                              for (auto doublePrecision : { false, true })
                                  for (int topology = 0; topology < 3; ++topology)
                                      for (auto linearPhase : { false, true })
                                          for (int order = 0; order < robustness::numOrders; ++order)
                                              for (auto sidechain : { false, true })
                                              {
                                                  HostCondition c;
                                                  c.doublePrecision = doublePrecision;
                                                  c.topology = topology;
                                                  c.linearPhase = linearPhase;
                                                  c.order = order;
                                                  c.sidechain = sidechain;
                                                  // Both codings at every topology and filter kind.
                                                  c.midSide = order % 2 == 1;
                                                  conditions.push_back (c);
                                              }
                              return conditions; }()),
                          [] (const auto& paramInfo)
                          { return robustness::nameOf (paramInfo.param); });

// The same over the host conditions: every rate and announced block size.
INSTANTIATE_TEST_SUITE_P (HostConditions, AudioThread, ::testing::ValuesIn (robustness::pairwiseConditions()), [] (const auto& paramInfo)
                          { return robustness::nameOf (paramInfo.param); });

// The pair holds the linear phase flag first and the order second.
class Automation : public ::testing::TestWithParam<std::pair<bool, int>>
{
};

// Hosts automate while playing: every parameter that does not rebuild the oversampling engine
// changes between blocks, through the switches that change the block's path (fully dry, Mid/Side,
// topology, knots on and off, links).
TEST_P (Automation, BetweenBlocksAllocatesNothing)
{
    HostCondition c;
    c.linearPhase = GetParam().first;
    c.order = GetParam().second;
    c.sidechain = true;
    // Alternates precision with the order (0 double, 1 float), covering both without doubling the
    // cases.
    c.doublePrecision = c.order % 2 == 0;
    CountingHost host (c);

    // Entries are applied from top to bottom, one per block, and a value stays set while the
    // following ones change, so the order matters: Output-Gain_is_linked goes to 0 just before
    // Output-Gain_ch1 first moves. No list is longer than three values, so the three rounds below
    // reach all of them.
    const std::vector<std::pair<juce::String, std::vector<float>>> automation{
        { "Input-Gain_ch0", { 6.0f, -12.0f, 0.0f } },
        { "Smoothing-Time", { 0.0f, 5.0f, 50.0f } },
        { "Wet_ch0", { 0.0f, 50.0f, 100.0f } },
        { "Output-Gain_is_linked", { 0.0f, 1.0f } },
        { "Output-Gain_ch1", { -6.0f, 3.0f } },
        { "Attack_ch0", { 0.1f, 50.0f, 2.0f } },
        { "Release_ch0", { 500.0f, 1.0f, 20.0f } },
        { "Attack-Delay_ch0", { 25.0f, 0.0f } },
        { "Release-Delay_ch0", { 12.5f, 0.0f } },
        { "Metric_is_linked", { 0.0f, 1.0f } },
        { "Metric_ch1", { 1.0f, 0.0f } },
        { "Stereo-Link", { 0.0f, 100.0f, 50.0f } },
        { "Mid-Side", { 1.0f, 0.0f } },
        { "Topology", { 1.0f, 2.0f, 0.0f } },
        { "enabled_k3", { 1.0f, 0.0f } },
        { "linked_k1", { 0.0f, 1.0f } },
        { "X_k1_ch1", { -40.0f, -30.0f } },
        { "Y_k2_ch0", { -20.0f, -15.0f } },
        { "Tangent_k1_ch0", { 3.0f, 1.0f } },
        { "Smoothness_k2_ch0", { 0.0f, 1.0f } },
        { "enabled_k8", { 1.0f, 0.0f } },
    };

    host.countBlock (c.blockSize);

    size_t block = 1;
    for (int round = 0; round < 3; ++round)
        for (const auto& [id, values] : automation)
        {
            SCOPED_TRACE (id);
            // Setting the parameter happens before countBlock resets and arms the counter, so only
            // the processor's reaction inside processBlock is measured. A two-value list gives its
            // first, second and first value again over the rounds.
            host.set (id, values[(size_t) round % values.size()]);
            // Spreads the lengths over 1 to blockSize, never zero or too long: with blocks of 512,
            // block 1 has 98 samples, block 5 has 486 and block 6 wraps round to 71.
            const auto n = (int) (block * 97 % (size_t) c.blockSize) + 1;
            expectNoHeapTraffic (host.countBlock (n), block, n);
            ++block;
            if (HasNonfatalFailure())
                return;
        }
}

// Two cases per order, named by filter kind and order: linear phase with order 2 becomes FIR_o2.
// GoogleTest needs these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P (EveryOrderAndFilterKind, Automation, ::testing::ValuesIn ([]
                                                                                    {
                              std::vector<std::pair<bool, int>> cases;
                              for (auto linearPhase : { false, true })
                                  for (int order = 0; order < robustness::numOrders; ++order)
                                      cases.emplace_back (linearPhase, order);
                              return cases; }()),
                          [] (const auto& paramInfo)
                          { return std::string (paramInfo.param.first ? "FIR" : "IIR") + "_o" + std::to_string (paramInfo.param.second); });
