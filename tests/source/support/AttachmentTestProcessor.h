#pragma once

#include "PluginProcessor.h"

#include "BareProcessor.h"
#include "PlainValues.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>

/**
    A bare processor with a parameter tree for attachment tests: a stepped float ("Time", 0 to 500
    in steps of 1, default 50), a continuous float ("Amount", 0 to 1, default 0), a switch
    ("Switch") and the oversampling pair ("Oversampling", "Linear-Phase-Oversampling") built like
    the plug-in's. The tree has an undo manager unless asked otherwise.
*/
class AttachmentTestProcessor : public BareProcessor
{
public:
    explicit AttachmentTestProcessor (bool withUndoManager = true)
        : BareProcessor ("AttachmentTest")
        , undoManager (withUndoManager ? std::make_unique<juce::UndoManager>() : nullptr)
        , apvts (*this, undoManager.get(), "ATTACHMENT-TEST", createLayout())
    {
    }

    /** Sets a plain value the way a host or widget does, notifying the host. */
    void setPlainValue (juce::String const& id, float plainValue) { testsupport::setPlain (apvts, id, plainValue); }

    [[nodiscard]] float getPlainValue (juce::String const& id) const
    {
        return apvts.getRawParameterValue (id)->load();
    }

    VelmoraAudioProcessor::Parameters::OversamplingParameters oversamplingParameters;
    std::unique_ptr<juce::UndoManager> undoManager;
    juce::AudioProcessorValueTreeState apvts;

private:
    juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID{ "Time", 1 }, "Time", juce::NormalisableRange<float>{ 0.0f, 500.0f, 1.0f, 1.0f }, 50.0f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID{ "Amount", 1 }, "Amount", juce::NormalisableRange<float>{ 0.0f, 1.0f }, 0.0f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID{ "Switch", 1 }, "Switch", juce::NormalisableRange<float>{ 0.0f, 1.0f, 1.0f, 1.0f }, 0.0f));

        auto order = std::make_unique<juce::AudioParameterChoice> (juce::ParameterID{ "Oversampling", 1 }, "Oversampling", juce::StringArray{ "1x", "2x", "4x", "8x", "16x", "32x" }, 0);
        oversamplingParameters.order = order.get();
        layout.add (std::move (order));
        layout.add (oversamplingParameters.linearPhase.createParameter ("Linear-Phase-Oversampling", false, false));
        return layout;
    }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AttachmentTestProcessor)
};

/** Counts what a host would see: value changes and gestures, per parameter index. */
class HostNotificationCounter : public juce::AudioProcessorListener
{
public:
    static constexpr int maxParameters = 8;

    explicit HostNotificationCounter (juce::AudioProcessor& processorToWatch)
        : processor (processorToWatch)
    {
        processor.addListener (this);
    }

    ~HostNotificationCounter() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { ++valueChanges[(size_t) index]; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { ++gestureBegins[(size_t) index]; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ++gestureEnds[(size_t) index]; }

    [[nodiscard]] int totalValueChanges() const
    {
        int total = 0;
        for (auto& count : valueChanges)
            total += count.load();
        return total;
    }

    std::array<std::atomic<int>, maxParameters> valueChanges{};
    std::array<std::atomic<int>, maxParameters> gestureBegins{};
    std::array<std::atomic<int>, maxParameters> gestureEnds{};

private:
    juce::AudioProcessor& processor;
};
