#include "Attachments.h"

namespace
{
// Stores a delivered value and runs the owner's callback under the attachment's lock, flagged so
// that the editor's writes from inside the callback are recognised and dropped.
template <typename Value>
void deliver (juce::CriticalSection& lock, Value& value, Value newValue, bool& settingValue, std::function<void()> const& callback)
{
    const juce::ScopedLock sl (lock);
    value = newValue;
    const juce::ScopedValueSetter<bool> setting (settingValue, true);
    callback();
}
} // namespace

AttachmentBase::AttachmentBase (juce::AudioProcessorValueTreeState& valueTreeState_, juce::String const& parameterID_)
    : valueTreeState (&valueTreeState_)
    , parameterID (parameterID_)
    , rawValue (valueTreeState_.getRawParameterValue (parameterID_))
    , watcher (valueTreeState_, [this]
               { deliverLatest(); })
{
}

AttachmentBase::~AttachmentBase()
{
    detach();
}

void AttachmentBase::detach()
{
    watcher.stop();
}

void AttachmentBase::synchroniseWithParameter()
{
    // Only now may another thread's change call in: before, it would call through the object
    // while the derived constructor is still making it. Watching starts before the value is
    // read, so that no change falls between the two.
    if (rawValue == nullptr)
        return;

    watcher.watch (parameterID);
    watcher.refresh();
}

void AttachmentBase::deliverLatest()
{
    setValue (rawValue->load());
}

void AttachmentBase::beginParameterChange()
{
    auto* parameter = valueTreeState->getParameter (parameterID);

    if (parameter == nullptr)
        return;

    if (valueTreeState->undoManager != nullptr)
        valueTreeState->undoManager->beginNewTransaction();

    parameter->beginChangeGesture();
}

void AttachmentBase::endParameterChange()
{
    if (auto* parameter = valueTreeState->getParameter (parameterID))
        parameter->endChangeGesture();
}

//==============================================================================
FloatAttachment::FloatAttachment (juce::AudioProcessorValueTreeState& valueTreeState_,
                                  juce::String const& parameterID_,
                                  std::function<void()> callback_,
                                  juce::NormalisableRange<float> range_)
    : AttachmentBase (valueTreeState_, parameterID_)
    , range (std::move (range_))
    , callback (std::move (callback_))
{
    synchroniseWithParameter();
}

FloatAttachment::~FloatAttachment()
{
    detach();
}

std::unique_ptr<FloatAttachment> FloatAttachment::make (juce::AudioProcessorValueTreeState& tree,
                                                        juce::String const& id,
                                                        std::function<void()> const& onChange,
                                                        juce::NormalisableRange<float> const& valueRange)
{
    return std::make_unique<FloatAttachment> (tree, id, onChange, valueRange);
}

float FloatAttachment::getValue() const
{
    const juce::ScopedLock sl (lock);
    return value;
}

void FloatAttachment::setValue (float newValue)
{
    deliver (lock, value, newValue, settingValue, callback);
}

void FloatAttachment::setValueFromGui (float newValue)
{
    float normalised = 0.0f;

    {
        const juce::ScopedLock sl (lock);

        if (settingValue)
            return;

        // A custom snapping function need not clamp, so clamp in any case.
        const auto snapped = juce::jlimit (range.start, range.end, range.snapToLegalValue (newValue));
        normalised = range.convertTo0to1 (snapped);
    }

    // The host is notified outside the lock: the notification takes the parameter's listener
    // locks, and a change arriving through them takes this lock, so holding it here would
    // order the two locks both ways.
    auto* parameter = valueTreeState->getParameter (parameterID);

    if (parameter != nullptr && parameter->getValue() != normalised)
        parameter->setValueNotifyingHost (normalised);
}

//==============================================================================
BoolAttachment::BoolAttachment (juce::AudioProcessorValueTreeState& valueTreeState_,
                                juce::String const& parameterID_,
                                std::function<void()> callback_)
    : AttachmentBase (valueTreeState_, parameterID_)
    , callback (std::move (callback_))
{
    synchroniseWithParameter();
}

BoolAttachment::~BoolAttachment()
{
    detach();
}

std::unique_ptr<BoolAttachment> BoolAttachment::make (juce::AudioProcessorValueTreeState& tree,
                                                      juce::String const& id,
                                                      std::function<void()> const& onChange)
{
    return std::make_unique<BoolAttachment> (tree, id, onChange);
}

bool BoolAttachment::getValue() const
{
    const juce::ScopedLock sl (lock);
    return value;
}

void BoolAttachment::setValue (float newValue)
{
    deliver (lock, value, newValue >= 0.5f, settingValue, callback);
}
