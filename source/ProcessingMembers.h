#pragma once

#include "OversamplingAttachments.h"
#include "PluginProcessor.h"
#include "Sidechain.h"

#include <bristo/ScalarBuffer.h>
#include <sonra/GammaEnv.h>
#include <tarnix/Oversampling.h>

#include <atomic>
#include <memory>
#include <mutex>

/** The processor's members whose types need the DSP and oversampling libraries, kept out of
    PluginProcessor.h so that its includers do not parse them; for the processor's own files. */
struct VelmoraAudioProcessor::ProcessingMembers
{
    ProcessingMembers (VelmoraAudioProcessor& processor, Dsp& engineState);
    ~ProcessingMembers();

    /** The latency the host is told: the engine's, reported as it is built, plus the lookahead
        at the current rate. Message thread or prepare-to-play. */
    void reportLatency();

    VelmoraAudioProcessor& owner;

    /** The last engine's own latency, in base-rate samples. */
    std::atomic<int> oversamplingLatency{ 0 };
    sonra::GammaEnvSettings<Vec2d> gammaEnvSettings;
    bristo::ScalarBuffer<double> dryBuffer;
    tarnix::OversamplingSettings oversamplingSettings;
    std::unique_ptr<tarnix::Oversampling<double>> oversampling;
    std::recursive_mutex oversamplingMutex;
    OversamplingAttachments<double, std::recursive_mutex> oversamplingAttachments;
    /** True while the detector upsampler is not fed: outside the side-chain topology it would
        be fed what the wet upsampler is fed. Audio thread only. */
    bool detectorUpsamplerSkipped = false;

    SidechainStage sidechain;

    /** The lookahead in the latency last reported; the audio thread compares each block's with
        it and hands a change over to the message thread. */
    std::atomic<int> reportedLookahead{ 0 };
    /** The host rate of the last preparation, for reports made on the message thread while a
        host thread may be preparing again. */
    std::atomic<double> preparedRate{ 0.0 };
    MessageThreadHandOver latencyReport{ [this]
                                         { reportLatency(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProcessingMembers)
};
