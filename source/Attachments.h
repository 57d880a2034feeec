#pragma once

#include "shared/ParameterWatcher.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>

/**
    Binds one parameter of a parameter tree to an attachment's value, through a ParameterWatcher.

    A change made on the message thread is delivered at once; a change from any other thread (host
    automation on the audio thread, a state restore on a host thread) is deferred to the message
    thread, so a burst of changes is delivered once, with the latest value.

    An attachment may be destroyed on any thread, also while the message thread is delivering to
    it: LV2 hosts, for one, create and delete the plug-in on their own thread while JUCE's message
    thread runs beside it. The watcher's deferred message outlives the attachment, and destruction
    waits for a delivery in progress.
*/
class AttachmentBase
{
public:
    AttachmentBase (juce::AudioProcessorValueTreeState& valueTreeState, juce::String const& parameterID);
    virtual ~AttachmentBase();

    /** Stores a plain parameter value and runs the owner's callback; message thread only. */
    virtual void setValue (float newValue) = 0;

    /** Opens a user gesture (a drag) on the parameter, in a new undo transaction when the tree has
        an undo manager. Does nothing for an ID that the tree does not hold. */
    void beginParameterChange();

    /** Closes the gesture opened by beginParameterChange(). */
    void endParameterChange();

protected:
    /** Starts watching the parameter and picks up its current value: the last step of every
        derived constructor, so that neither a change from another thread nor setValue() finds the
        derived object incomplete. */
    void synchroniseWithParameter();

    /** Stops watching and drops a pending update; derived destructors call it first, so that no
        update can reach a half-destroyed object. */
    void detach();

    juce::AudioProcessorValueTreeState* valueTreeState;
    juce::String parameterID;

private:
    // The parameter's latest plain value, read afresh at every delivery.
    void deliverLatest();

    std::atomic<float> const* rawValue;
    ParameterWatcher watcher;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AttachmentBase)
};

/**
    A float parameter bound to a value and a callback that runs on the message thread after every
    change. The editor writes plain values through setValueFromGui(), snapped into `range`.
*/
class FloatAttachment : private AttachmentBase
{
public:
    FloatAttachment (juce::AudioProcessorValueTreeState& valueTreeState,
                     juce::String const& parameterID,
                     std::function<void()> callback,
                     juce::NormalisableRange<float> range);
    ~FloatAttachment() override;

    static std::unique_ptr<FloatAttachment> make (juce::AudioProcessorValueTreeState& valueTreeState,
                                                  juce::String const& parameterID,
                                                  std::function<void()> const& callback,
                                                  juce::NormalisableRange<float> const& range);

    /** The plain value last delivered; message thread. */
    [[nodiscard]] float getValue() const;

    /** Sends a plain value from the editor to the host. Ignored when called from inside this
        attachment's own callback, so the callback cannot feed back into the parameter. */
    void setValueFromGui (float newValue);

    using AttachmentBase::beginParameterChange;
    using AttachmentBase::endParameterChange;

private:
    void setValue (float newValue) override;

    juce::NormalisableRange<float> range;
    float value = 0.0f;
    std::function<void()> callback;
    bool settingValue = false;
    juce::CriticalSection lock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FloatAttachment)
};

/** An on/off parameter bound to a value and a callback that runs on the message thread after every
    change; plain values of 0.5 and above are on. */
class BoolAttachment : private AttachmentBase
{
public:
    BoolAttachment (juce::AudioProcessorValueTreeState& valueTreeState,
                    juce::String const& parameterID,
                    std::function<void()> callback);
    ~BoolAttachment() override;

    static std::unique_ptr<BoolAttachment> make (juce::AudioProcessorValueTreeState& valueTreeState,
                                                 juce::String const& parameterID,
                                                 std::function<void()> const& callback);

    /** The value last delivered; message thread. */
    [[nodiscard]] bool getValue() const;

    using AttachmentBase::beginParameterChange;
    using AttachmentBase::endParameterChange;

private:
    void setValue (float newValue) override;

    bool value = false;
    std::function<void()> callback;
    bool settingValue = false;
    juce::CriticalSection lock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BoolAttachment)
};
