#pragma once

#include "Attachments.h"

#include <tarnix/Oversampling.h>

#include <juce_audio_processors/juce_audio_processors.h>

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
        // that call must not rebuild.
        const std::function<void()> rebuildForFilterKind = [this, processor, oversampling, settings, rebuildLock]
        {
            if (linearPhaseAttachment == nullptr)
                return;

            rebuild (*processor, *oversampling, *settings, *rebuildLock, [this] (tarnix::OversamplingSettings& s)
                     { s.linearPhase = linearPhaseAttachment->getValue(); });
        };

        const std::function<void()> rebuildForOrder = [this, processor, oversampling, settings, rebuildLock]
        {
            if (orderAttachment == nullptr)
                return;

            rebuild (*processor, *oversampling, *settings, *rebuildLock, [this] (tarnix::OversamplingSettings& s)
                     { s.order = (int) orderAttachment->getValue(); });
        };

        linearPhaseAttachment = BoolAttachment::make (valueTreeState, getParameterID (parameters.linearPhase), rebuildForFilterKind);
        orderAttachment = FloatAttachment::make (valueTreeState, parameters.order->getParameterID(), rebuildForOrder, juce::NormalisableRange<float> (0.0f, 5.0f, 1.0f, 1.0f, false));
    }

    // Declared in this order so that the linear-phase attachment is destroyed first.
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

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OversamplingAttachments)
};
