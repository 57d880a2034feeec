#pragma once

#include "OversamplingAttachments.h"
#include "PluginProcessor.h"

#include <bristo/ScalarBuffer.h>
#include <sonra/GammaEnv.h>
#include <tarnix/Oversampling.h>

#include <memory>
#include <mutex>

/** The processor's members whose types need the DSP and oversampling libraries, kept out of
    PluginProcessor.h so that its includers do not parse them; for the processor's own files. */
struct VelmoraAudioProcessor::ProcessingMembers
{
    ProcessingMembers (VelmoraAudioProcessor& processor, Dsp& engineState);

    sonra::GammaEnvSettings<Vec2d> gammaEnvSettings;
    bristo::ScalarBuffer<double> dryBuffer;
    tarnix::OversamplingSettings oversamplingSettings;
    std::unique_ptr<tarnix::Oversampling<double>> oversampling;
    std::recursive_mutex oversamplingMutex;
    OversamplingAttachments<double, std::recursive_mutex> oversamplingAttachments;
    /** True while the detector upsampler is not fed: outside the side-chain topology it would
        be fed what the wet upsampler is fed. Audio thread only. */
    bool detectorUpsamplerSkipped = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProcessingMembers)
};
