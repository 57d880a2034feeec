#pragma once

#include "Attachments.h"

#include <tarnix/Oversampling.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

/**
    Rebuilds the processor's oversampling engine whenever "Oversampling" (the order) or
    "Linear-Phase-Oversampling" (FIR instead of IIR) changes.

    Rebuilds run on the message thread, with the attachment's lock, then `rebuildLock`, then the
    processor's callback lock (through suspendProcessing) held, so the audio thread never sees an
    engine being swapped. The processor, engine pointer, settings and lock are the processor's and
    must outlive this object. The settings always describe the installed engine: a failed build
    leaves the old engine and its settings installed and processing resumed.
*/
template <class Sample, class Lock>
class OversamplingAttachments
{
public:
    /** `parameters` is the processor's oversampling group: `order` (a choice of 0 to 5) and the
        `linearPhase` switch. Picks up both current values; the engine that the processor built
        from its settings stands until the first real change. */
    template <class OversamplingParameters>
    OversamplingAttachments (OversamplingParameters& parameters,
                             juce::AudioProcessorValueTreeState& valueTreeState,
                             juce::AudioProcessor* processor,
                             std::unique_ptr<tarnix::Oversampling<Sample>>* oversampling,
                             tarnix::OversamplingSettings* settings,
                             Lock* rebuildLock)
    {
        // During make() the initial synchronisation runs a callback before its pointer is set:
        // that call must not rebuild. The callbacks read the pointers through atomics, because
        // an attachment made off the message thread delivers there while this constructor may
        // still be running; each callback touches only its own attachment, whose destruction
        // waits for a delivery in progress.
        const std::function<void()> rebuildForFilterKind = [this, processor, oversampling, settings, rebuildLock]
        {
            auto* attachment = linearPhaseForCallback.load();

            if (attachment == nullptr)
                return;

            rebuild (*processor, *oversampling, *settings, *rebuildLock, [attachment] (tarnix::OversamplingSettings& s)
                     { s.linearPhase = attachment->getValue(); });
        };

        const std::function<void()> rebuildForOrder = [this, processor, oversampling, settings, rebuildLock]
        {
            auto* attachment = orderForCallback.load();

            if (attachment == nullptr)
                return;

            rebuild (*processor, *oversampling, *settings, *rebuildLock, [attachment] (tarnix::OversamplingSettings& s)
                     { s.order = (int) attachment->getValue(); });
        };

        linearPhaseAttachment = BoolAttachment::make (valueTreeState, getParameterID (parameters.linearPhase), rebuildForFilterKind);
        linearPhaseForCallback = linearPhaseAttachment.get();
        orderAttachment = FloatAttachment::make (valueTreeState, parameters.order->getParameterID(), rebuildForOrder, juce::NormalisableRange<float> (0.0f, 5.0f, 1.0f, 1.0f, false));
        orderForCallback = orderAttachment.get();
    }

    ~OversamplingAttachments()
    {
        // The linear-phase attachment goes first; both go while the callbacks' pointers live.
        linearPhaseForCallback = nullptr;
        linearPhaseAttachment.reset();
        orderForCallback = nullptr;
        orderAttachment.reset();
    }

    std::unique_ptr<FloatAttachment> orderAttachment;
    std::unique_ptr<BoolAttachment> linearPhaseAttachment;

private:
    /** Resumes processing on every way out of a rebuild, so that a failed build cannot leave the
        plug-in silent until it is reloaded. */
    class ScopedSuspension
    {
    public:
        explicit ScopedSuspension (juce::AudioProcessor& processorToSuspend)
            : processor (processorToSuspend)
        {
            // Returns only once no audio callback is running.
            processor.suspendProcessing (true);
        }

        ~ScopedSuspension() { processor.suspendProcessing (false); }

    private:
        juce::AudioProcessor& processor;

        JUCE_DECLARE_NON_COPYABLE (ScopedSuspension)
    };

    template <class Switch>
    static juce::String getParameterID (Switch const& parameterSwitch)
    {
        if (parameterSwitch.boolParameter != nullptr)
            return parameterSwitch.boolParameter->getParameterID();

        return parameterSwitch.floatParameter->getParameterID();
    }

    template <class ChangeSettings>
    static void rebuild (juce::AudioProcessor& processor,
                         std::unique_ptr<tarnix::Oversampling<Sample>>& oversampling,
                         tarnix::OversamplingSettings& settings,
                         Lock& rebuildLock,
                         ChangeSettings&& changeSettings)
    {
        const std::lock_guard<Lock> rebuilding (rebuildLock);

        auto requested = settings;
        changeSettings (requested);

        // A delivery that changes nothing (the first one, when the processor was made off the
        // message thread) keeps the engine and its filter state, and the audio keeps running.
        if (requested.order == settings.order && requested.linearPhase == settings.linearPhase)
            return;

        const ScopedSuspension suspension (processor);

        // The engine reports its latency as it is built; if building throws, the old engine and
        // the settings that describe it stay.
        auto engine = std::make_unique<tarnix::Oversampling<Sample>> (requested);
        // Only what changed is written: prepare-to-play reads the block size without the lock.
        settings.order = requested.order;
        settings.linearPhase = requested.linearPhase;
        std::swap (oversampling, engine);
        engine.reset();
    }

    std::atomic<FloatAttachment*> orderForCallback{ nullptr };
    std::atomic<BoolAttachment*> linearPhaseForCallback{ nullptr };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OversamplingAttachments)
};
