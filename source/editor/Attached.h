#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <utility>

/**
    A JUCE widget that owns its parameter attachment and can be bound to another parameter at any
    time. The widget is shown in its owner from construction to destruction.

    Movable: a moved-from object owns nothing; assigning over an object takes its widget out of
    its owner first. Message thread only.
*/
template <class ComponentType, class AttachmentType>
class Attached
{
public:
    using SetUp = std::function<void (ComponentType&)>;

    /** Creates the widget, runs `setUp` on it, binds it to `parameterID` unless that is empty
        and shows it in `owner`. */
    Attached (juce::Component& ownerToUse,
              juce::AudioProcessorValueTreeState& valueTreeStateToUse,
              juce::String const& parameterID,
              SetUp const& setUp = {})
        : component (std::make_unique<ComponentType>())
        , valueTreeState (&valueTreeStateToUse)
        , owner (&ownerToUse)
    {
        if (setUp)
            setUp (*component);

        if (parameterID.isNotEmpty())
            attach (parameterID);

        owner->addAndMakeVisible (*component);
    }

    Attached (Attached&& other) noexcept
        : component (std::move (other.component))
        , attachment (std::move (other.attachment))
        , valueTreeState (std::exchange (other.valueTreeState, nullptr))
        , owner (std::exchange (other.owner, nullptr))
    {
    }

    Attached& operator= (Attached&& other) noexcept
    {
        if (this != &other)
        {
            release();
            component = std::move (other.component);
            attachment = std::move (other.attachment);
            valueTreeState = std::exchange (other.valueTreeState, nullptr);
            owner = std::exchange (other.owner, nullptr);
        }

        return *this;
    }

    virtual ~Attached() { release(); }

    /** Binds the widget to another parameter; the old binding is gone before the new one is
        made, so the two never fight over the widget. Callers check for an empty ID. */
    void attach (juce::String const& parameterID)
    {
        attachment.reset();

        if (component != nullptr && valueTreeState != nullptr)
            attachment = std::make_unique<AttachmentType> (*valueTreeState, parameterID, *component);
    }

    [[nodiscard]] ComponentType* get() const noexcept { return component.get(); }
    ComponentType* operator->() const noexcept { return component.get(); }
    ComponentType& operator*() const noexcept { return *component; }

    [[nodiscard]] bool isAttached() const noexcept { return attachment != nullptr; }

private:
    // Leaves the owner first, then drops the binding, then the widget.
    void release() noexcept
    {
        if (component != nullptr && owner != nullptr)
            owner->removeChildComponent (component.get());

        attachment.reset();
        component.reset();
    }

    std::unique_ptr<ComponentType> component;
    std::unique_ptr<AttachmentType> attachment;
    juce::AudioProcessorValueTreeState* valueTreeState = nullptr;
    juce::Component* owner = nullptr;
};

/** A toggle button bound to a switch parameter. */
using AttachedToggleButton = Attached<juce::ToggleButton, juce::AudioProcessorValueTreeState::ButtonAttachment>;
