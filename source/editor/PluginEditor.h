#pragma once

#include "ChannelLabels.h"
#include "CompareBar.h"
#include "GainVuMeter.h"
#include "GammaEnvEditor.h"
#include "HistoryView.h"
#include "LinkableControl.h"
#include "PresetPanel.h"
#include "SidechainPanel.h"
#include "SplineEditor.h"
#include "SplineKnotEditor.h"
#include "WindowModel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

class VelmoraAudioProcessor;

/**
    Velmora's window: the curve graph, the knot panel, the envelope panel, the gain meter and the
    global controls over the embedded background. Everything is laid out at fixed positions in a
    logical 708 x 772 area; the window scales that area as a whole, from 75 % to 200 %, at a fixed
    aspect ratio. Message thread only.
*/
class VelmoraAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int logicalWidth = 708;
    static constexpr int logicalHeight = 772;
    static constexpr float minimumScale = 0.75f;
    static constexpr float maximumScale = 2.0f;

    explicit VelmoraAudioProcessorEditor (VelmoraAudioProcessor&);
    ~VelmoraAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void parentHierarchyChanged() override;

    /** A right click anywhere in the window that no control takes for itself opens the size
        menu. */
    void mouseDown (juce::MouseEvent const& event) override;

    /** Undo and redo keys (CompareBar) that no control in the window took for itself. */
    bool keyPressed (juce::KeyPress const& key) override;

    /** Resizes the window to the scale, clamped to 75 % and the largest scale, and remembers it
        in the processor's state. */
    void setUserScale (float scale);

    /** The largest scale, at most 200 %, at which the window fits the usable area of its
        display (or the area set by setDisplayAreaOverride). */
    [[nodiscard]] float getLargestScale() const;

    /** For pictures made off-screen and for tests: the usable display area that every window
        fits itself into instead of its display's; none for the display's. Message thread. */
    static void setDisplayAreaOverride (std::optional<juce::Rectangle<int>> area);

    /** True for a component that takes right clicks itself (sliders, buttons, text fields, the
        graph and the gain meter, and whatever lies inside them): those open no size menu. */
    [[nodiscard]] bool takesRightClicks (juce::Component const* component) const;
    [[nodiscard]] float getUserScale() const noexcept { return userScale; }

    /** The sizes offered by the right-click menu on the background. */
    [[nodiscard]] static juce::Array<int> getScaleMenuPercentages();
    /** The right-click menu, in the window's look and feel: one item per size, the current one
        ticked and those larger than the largest scale greyed; item ID = percentage. */
    [[nodiscard]] juce::PopupMenu createScaleMenu() const;

    /** Opens the size menu at the pointer. */
    void showScaleMenu();

    /** The component that holds every control at the logical size; scaled by the window. */
    [[nodiscard]] juce::Component& getContent() noexcept { return content; }
    [[nodiscard]] SplineEditor& getSplineEditor() noexcept { return splineEditor; }
    [[nodiscard]] SplineKnotEditor& getKnotEditor() noexcept { return knotEditor; }
    [[nodiscard]] HistoryView& getHistoryView() noexcept { return historyView; }
    [[nodiscard]] SidechainPanel& getSidechainPanel() noexcept { return sidechainPanel; }
    [[nodiscard]] CompareBar& getCompareBar() noexcept { return compareBar; }
    [[nodiscard]] PresetPanel& getPresetPanel() noexcept { return presetPanel; }

private:
    /** The logical 708 x 772 area: draws the background and panels below the controls. */
    class Content : public juce::Component
    {
    public:
        explicit Content (VelmoraAudioProcessorEditor& ownerToUse)
            : owner (ownerToUse)
        {
        }
        void paint (juce::Graphics& g) override { owner.paintContent (g); }

    private:
        VelmoraAudioProcessorEditor& owner;
    };

    void paintContent (juce::Graphics&);
    void layOutContent();
    void layOutCompareBar();
    void updateSizeLimits();

    WindowModel model;
    Content content;

    SplineEditor splineEditor;
    SplineKnotEditor knotEditor;
    GammaEnvEditor gammaEnvEditor;
    GainVuMeter gainVuMeter;
    HistoryView historyView;
    SidechainPanel sidechainPanel;
    CompareBar compareBar;
    PresetPanel presetPanel;
    Attached<juce::ToggleButton, juce::AudioProcessorValueTreeState::ButtonAttachment> midSideButton;
    AttachedComboBox topologyComboBox;
    juce::Label topologyLabel;
    AttachedComboBox oversamplingComboBox;
    Attached<juce::ToggleButton, juce::AudioProcessorValueTreeState::ButtonAttachment> linearPhaseButton;
    juce::Label oversamplingLabel;
    AttachedSlider stereoLinkSlider;
    juce::Label stereoLinkLabel;
    AttachedSlider smoothingTimeSlider;
    juce::Label smoothingTimeLabel;
    LinkableControl<AttachedSlider> inputGain;
    LinkableControl<AttachedSlider> outputGain;
    LinkableControl<AttachedSlider> wet;
    ChannelLabels inputGainChannelLabels;
    ChannelLabels outputGainChannelLabels;
    juce::TextEditor webAddressField;
    juce::Colour tableLineColour;
    juce::Colour tableBackgroundColour;
    juce::Image backgroundImage;

    float userScale = 1.0f;
    /** The background at the window's pixel size, made when that size changes. */
    juce::Image stretchedBackground;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmoraAudioProcessorEditor)
};
