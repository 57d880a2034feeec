#pragma once

#include "Attached.h"
#include "ChannelLabels.h"
#include "LinkableControl.h"
#include "LinkableControlTable.h"
#include "SplineParameters.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

class SplineEditor;

/**
    The panel of the selected knot, under the curve graph: a chooser of the knot number, its
    "Knot is Active" and "Knot is Linked" switches, and one column each for X, Y, Tangent and
    Smoothness, channel 0 above channel 1. While the knot is linked, the lower sliders edit
    channel 0 too.

    The panel and the graph keep the same knot selected (attachAndInitializeSplineEditors ties
    them). Laid out for 598 pixels and scaled to any other width. Message thread only.
*/
class SplineKnotEditor : public juce::Component, public juce::Timer
{
public:
    using Column = LinkableControl<AttachedSlider>;

    SplineKnotEditor (SplineParameters& splineParameters,
                      juce::AudioProcessorValueTreeState& valueTreeState,
                      juce::String const& midSideParameterID);
    ~SplineKnotEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Repaints after a change of the table settings, while the panel is showing. */
    void timerCallback() override;

    /** Shows a knot's switches and columns. Rebuilds nothing for the knot already shown unless
        forced; ignores an index that is not a knot. */
    void setKnot (int knot, bool force);

    /** Shows a knot and selects it in the chooser, whose change handler then tells the graph. */
    void setSelectedKnot (int knot, bool force);

    /** Stores the table settings in the panel and every column; does not repaint. */
    void setTableSettings (LinkableControlTable table);

    [[nodiscard]] int getCurrentKnot() const noexcept { return currentKnot; }
    /** 0 X, 1 Y, 2 Tangent, 3 Smoothness. */
    [[nodiscard]] Column* getColumn (int index) const noexcept { return columns[(size_t) index].get(); }
    [[nodiscard]] juce::ComboBox& getKnotChooser() noexcept { return knotChooser; }
    [[nodiscard]] juce::Label& getKnotLabel() noexcept { return knotLabel; }
    [[nodiscard]] AttachedToggleButton& getActiveButton() noexcept { return activeButton; }
    [[nodiscard]] AttachedToggleButton& getLinkedButton() noexcept { return linkedButton; }
    [[nodiscard]] ChannelLabels& getChannelLabels() noexcept { return channelLabels; }
    [[nodiscard]] const LinkableControlTable& getTableSettings() const noexcept { return tableSettings; }

    juce::String xCaption{ "X" };
    juce::String yCaption{ "Y" };
    /** The graph told of every knot chosen here; null until the two are tied. */
    SplineEditor* splineEditor = nullptr;

private:
    int currentKnot = -1;
    SplineParameters& splineParameters;
    juce::AudioProcessorValueTreeState& valueTreeState;
    juce::Label knotLabel;
    juce::ComboBox knotChooser;
    AttachedToggleButton activeButton;
    AttachedToggleButton linkedButton;
    ChannelLabels channelLabels;
    std::array<std::unique_ptr<Column>, 4> columns;
    LinkableControlTable tableSettings{ juce::Colours::transparentBlack, juce::Colours::white, true, 8.0f };
    bool changedSinceRepaint = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SplineKnotEditor)
};

/** Ties the graph and the knot panel together, each told of the other's selections, and selects
    `knot` in both. */
void attachAndInitializeSplineEditors (SplineEditor& splineEditor, SplineKnotEditor& knotEditor, int knot);
