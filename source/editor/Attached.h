#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

/** Ends the gesture of a slider's drag when it is destroyed mid-drag (the window closing, say):
    JUCE's slider attachment ends it only when the drag ends, and a host would wait for ever. */
class SliderDragCloser : private juce::Slider::Listener
{
public:
    SliderDragCloser (juce::Slider& sliderToWatch, juce::AudioProcessorParameter* parameterToClose)
        : slider (sliderToWatch)
        , parameter (parameterToClose)
    {
        slider.addListener (this);
    }

    ~SliderDragCloser() override
    {
        slider.removeListener (this);

        if (dragging && parameter != nullptr)
            parameter->endChangeGesture();
    }

private:
    void sliderValueChanged (juce::Slider*) override {}
    void sliderDragStarted (juce::Slider*) override { dragging = true; }
    void sliderDragEnded (juce::Slider*) override { dragging = false; }

    juce::Slider& slider;
    juce::AudioProcessorParameter* parameter;
    bool dragging = false;

    JUCE_DECLARE_NON_COPYABLE (SliderDragCloser)
};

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
        , dragCloser (std::move (other.dragCloser))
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
            dragCloser = std::move (other.dragCloser);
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
        dragCloser.reset();
        attachment.reset();

        if (component != nullptr && valueTreeState != nullptr)
        {
            attachment = std::make_unique<AttachmentType> (*valueTreeState, parameterID, *component);

            if constexpr (std::is_base_of_v<juce::Slider, ComponentType>)
                dragCloser = std::make_unique<SliderDragCloser> (*component, valueTreeState->getParameter (parameterID));
        }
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

        dragCloser.reset();
        attachment.reset();
        component.reset();
    }

    std::unique_ptr<ComponentType> component;
    std::unique_ptr<AttachmentType> attachment;
    std::unique_ptr<SliderDragCloser> dragCloser;
    juce::AudioProcessorValueTreeState* valueTreeState = nullptr;
    juce::Component* owner = nullptr;
};

/** A toggle button bound to a switch parameter. */
using AttachedToggleButton = Attached<juce::ToggleButton, juce::AudioProcessorValueTreeState::ButtonAttachment>;
