#pragma once

#include "AttachedComboBox.h"
#include "AttachedSlider.h"
#include "GraphViewport.h"
#include "HandleDrag.h"
#include "PluginParameters.h"
#include "shared/ParameterWatcher.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

/**
    The side chain's filters, listen switch and lookahead, in a panel over the area it is given
    (the curve graph). Closed, it draws nothing and shows only its open switch, and that only
    while the pointer is over the area, so the window looks as without it. Open, it covers the
    area with the filters' combined magnitude response at the host's rate on a logarithmic
    frequency axis, a handle per cutoff to drag, and the slopes, link, listen and lookahead.
    Message thread only.
*/
class SidechainPanel : public juce::Component
{
public:
    /** `pointerArea` is the component under the panel whose pointer makes the switch appear. */
    SidechainPanel (juce::AudioProcessorValueTreeState& tree, VelmoraParameters& parameters, std::function<double()> sampleRate, juce::Component& pointerArea);
    ~SidechainPanel() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    // The toggles' row follows the look and feel's box.
    void lookAndFeelChanged() override { resized(); }
    void mouseEnter (juce::MouseEvent const&) override { updateControls(); }
    void mouseExit (juce::MouseEvent const&) override { updateControls(); }
    void mouseDown (juce::MouseEvent const& event) override;
    void mouseDrag (juce::MouseEvent const& event) override;
    void mouseUp (juce::MouseEvent const& event) override;

    void setOpen (bool shouldOpen);
    [[nodiscard]] bool isOpen() const noexcept { return open; }

    /** A frequency handle: the high- or low-pass cutoff of channel 0 or 1. */
    struct Handle
    {
        bool lowPass = false;
        int channel = 0;
    };

    /** The handles drawn now: channel 1's only while its frequency is unlinked. */
    [[nodiscard]] std::vector<Handle> getHandles() const;
    /** Where a handle is drawn, in the panel's coordinates. */
    [[nodiscard]] juce::Point<float> getHandlePosition (Handle handle) const;

    /** The combined response in dB of a channel's filters at `frequency`, from the audio path's
        own design at the host's rate. */
    [[nodiscard]] double responseDb (int channel, double frequency) const;

    /** The drawn response of a channel, one point per pixel column of the plot. */
    [[nodiscard]] juce::Path const& getResponsePath (int channel) const { return responsePaths[(size_t) juce::jlimit (0, 1, channel)]; }

    /** Where the response is drawn, in the panel's coordinates. */
    [[nodiscard]] juce::Rectangle<int> getPlotArea() const noexcept { return plotArea; }
    [[nodiscard]] GraphViewport const& getViewport() const noexcept { return viewport; }

    /** True while every filter setting of channel 1 follows channel 0. */
    [[nodiscard]] bool allLinked() const;

    /** Whether the lookahead acts: not in Feedback, where the detector hears the output. */
    [[nodiscard]] bool lookaheadActs() const;

    juce::TextButton openButton{ "Side Chain" };
    std::array<AttachedComboBox, 2> highPassSlopeBoxes;
    std::array<AttachedComboBox, 2> lowPassSlopeBoxes;
    juce::ToggleButton linkButton{ "Link" };
    juce::ToggleButton listenButton{ "Listen" };
    AttachedSlider lookaheadSlider;
    juce::Label lookaheadLabel;
    juce::Label feedbackNote;

private:
    void updateControls();
    void update();
    void rebuildPaths();
    [[nodiscard]] FloatAttachment* attachmentOf (Handle handle) const;
    /** The link switches of the two slopes and the two frequencies, which the one Link
        button sets together. */
    [[nodiscard]] std::array<juce::RangedAudioParameter*, 4> linkParameters() const;
    void setLinked (bool shouldLink);

    juce::AudioProcessorValueTreeState& tree;
    VelmoraParameters& parameters;
    std::function<double()> sampleRate;
    juce::Component& pointerArea;
    GraphViewport viewport;
    juce::Rectangle<int> plotArea;
    std::array<juce::Path, 2> responsePaths;

    std::array<std::unique_ptr<FloatAttachment>, 2> highPassFrequencies;
    std::array<std::unique_ptr<FloatAttachment>, 2> lowPassFrequencies;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> listenAttachment;
    std::vector<std::unique_ptr<ParameterWatcher>> watchers;

    HandleDrag drag;
    std::optional<Handle> dragged;
    bool open = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SidechainPanel)
};
