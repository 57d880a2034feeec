/*
 * Shows one spline knot at a time and keeps that choice in step with the graph. A pick in the
 * chooser runs setKnot and then tells the graph, while a selection from elsewhere enters through
 * setSelectedKnot, which shows the knot first and lets the chooser's deferred change handler pass
 * it on. setKnot rebuilds the four parameter columns, then reapplies the stored table settings and
 * the layout to them. currentKnot ends the round trip, since an unforced request for the knot
 * already shown returns early.
 */
#include "SplineKnotEditor.h"

#include "ParameterBinding.h"
#include "SplineAttachments.h"
#include "SplineEditor.h"

#include <cmath>

SplineKnotEditor::SplineKnotEditor (SplineParameters& splineParametersToUse,
                                    juce::AudioProcessorValueTreeState& valueTreeStateToUse,
                                    juce::String const& midSideParameterID)
    : splineParameters (splineParametersToUse)
    , valueTreeState (valueTreeStateToUse)
    , knotLabel ({}, "Selected Knot")
    , activeButton (*this, valueTreeStateToUse, {})
    , linkedButton (*this, valueTreeStateToUse, {})
    , channelLabels (valueTreeStateToUse, midSideParameterID, false)
{
    activeButton->setButtonText ("Knot is Active");
    linkedButton->setButtonText ("Knot is Linked");

    addAndMakeVisible (knotLabel);
    addAndMakeVisible (channelLabels);
    addAndMakeVisible (knotChooser);

    // The panel repaints on its timer; its widgets redraw only when one of them changes.
    for (auto* child : { static_cast<juce::Component*> (&knotLabel), static_cast<juce::Component*> (&channelLabels), static_cast<juce::Component*> (&knotChooser), static_cast<juce::Component*> (activeButton.get()), static_cast<juce::Component*> (linkedButton.get()) })
        child->setBufferedToImage (true);

    // Item IDs start at 1 because a ComboBox reserves 0 for no selection; knot 0 has ID 1.
    for (int n = 1; n <= (int) splineParameters.knotParameters.size(); ++n)
        knotChooser.addItem (juce::String (n), n);

    knotChooser.onChange = [this]
    {
        // With nothing selected the ID is 0 and knot becomes -1, which setKnot ignores and the
        // check below keeps from the graph.
        const auto knot = knotChooser.getSelectedId() - 1;
        setKnot (knot, false);

        if (splineEditor != nullptr && knot >= 0)
            splineEditor->setSelectedKnot (knot);
    };

    setOpaque (false);
    // This already calls resized(), before any column exists, so that layout stops after the
    // labels.
    setSize (360, 120);
    // currentKnot is still -1, so this builds the columns without force. No graph is tied yet, so
    // they get no unit suffixes.
    setKnot (0, false);
    startTimer (50);
}

SplineKnotEditor::~SplineKnotEditor()
{
    stopTimer();
}

void SplineKnotEditor::timerCallback()
{
    // Its widgets repaint themselves; the panel's own drawing changes only with its settings.
    if (changedSinceRepaint && isShowing())
    {
        // Cleared only when a repaint is requested: a change made while the panel is hidden stays
        // marked until the first tick after it shows.
        changedSinceRepaint = false;
        repaint();
    }
}

void SplineKnotEditor::setKnot (int knot, bool force)
{
    if (knot < 0 || knot >= (int) splineParameters.knotParameters.size())
        return;

    if (!force && knot == currentKnot)
        return;

    auto& parameters = splineParameters.knotParameters[(size_t) knot];
    const auto linkedID = idOf (parameters.linked);
    const auto enabledID = idOf (parameters.enabled);

    currentKnot = knot;

    if (linkedID.isNotEmpty())
        linkedButton.attach (linkedID);
    if (enabledID.isNotEmpty())
        activeButton.attach (enabledID);

    // The pointer to member picks the parameter and the index picks the channel, so one column
    // gets the IDs of the same parameter in both channels.
    const auto idOfMember = [&parameters] (juce::AudioParameterFloat* SplineParameters::KnotParameters::*member, int channel)
    { return idOf (parameters.channelKnotParameters[(size_t) channel].*member); };

    // Captions, members and columns share one index order. The captions are read at each rebuild,
    // so a changed xCaption shows only after the next one.
    const std::array<juce::String, 4> captions{ xCaption, yCaption, "Tangent", "Smoothness" };
    const std::array<juce::AudioParameterFloat * SplineParameters::KnotParameters::*, 4> members{
        &SplineParameters::KnotParameters::x,
        &SplineParameters::KnotParameters::y,
        &SplineParameters::KnotParameters::tangent,
        &SplineParameters::KnotParameters::smoothness
    };

    for (size_t i = 0; i < columns.size(); ++i)
    {
        if (columns[i] != nullptr)
            removeChildComponent (columns[i].get());

        // The new column is bound before the old one lets go of its parameters.
        auto column = std::make_unique<Column> (valueTreeState, captions[i], linkedID, idOfMember (members[i], 0), idOfMember (members[i], 1), false);
        // The old column is destroyed here, after it has left the child list.
        columns[i] = std::move (column);
        columns[i]->setBufferedToImage (true);
        addAndMakeVisible (*columns[i]);
    }

    // Suffixes belong to the slider controls, so each rebuild must set them again. With "dB" for y
    // and "Hz" for x, the tangent column reads "dB/Hz".
    if (splineEditor != nullptr)
    {
        const auto& xUnit = splineEditor->xUnit;
        const auto& yUnit = splineEditor->yUnit;

        for (int control = 0; control < 2; ++control)
        {
            columns[0]->getControl (control)->setTextValueSuffix (xUnit);
            columns[1]->getControl (control)->setTextValueSuffix (yUnit);

            // A slope in dB per dB has no unit.
            if (yUnit != xUnit)
                columns[2]->getControl (control)->setTextValueSuffix (yUnit + "/" + xUnit);
        }
    }

    // The new columns know neither the current colours nor their bounds; these two calls supply
    // both.
    setTableSettings (tableSettings);
    resized();
}

void SplineKnotEditor::setSelectedKnot (int knot, bool force)
{
    // Shown before the chooser changes, so that the later handler finds this knot current and only
    // has the graph left to tell.
    setKnot (knot, force);

    if (knot >= 0 && knot < knotChooser.getNumItems())
        knotChooser.setSelectedId (knot + 1, juce::sendNotificationAsync);
}

void SplineKnotEditor::setTableSettings (LinkableControlTable table)
{
    tableSettings = table;
    // The timer picks this up, so several changes within one 50 ms tick cost one repaint.
    changedSinceRepaint = true;
    channelLabels.tableSettings = table;

    if (auto* cache = channelLabels.getCachedComponentImage())
        cache->invalidateAll();

    // No repaint, but the next one must not show the old colours from the cache.
    for (auto& column : columns)
        if (column != nullptr)
        {
            column->tableSettings = table;

            if (auto* cache = column->getCachedComponentImage())
                cache->invalidateAll();
        }
}

void SplineKnotEditor::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    // Positions are given for a width of 598, where s is 1. The chooser's 60 pixels stay unscaled,
    // so the buttons start at 130 + 60 + 30 = 220 there.
    const auto s = (float) w / 598.0f;
    // The top quarter holds the label, chooser and buttons; the columns take the other three.
    const auto q = h / 4;
    const auto labelWidth = (int) (s * 130.0f);

    knotLabel.setBounds (0, 0, labelWidth, q);
    knotChooser.setBounds (labelWidth, h / 40, 60, (int) ((float) q * 0.8f));

    using Track = juce::Grid::TrackInfo;
    juce::Grid grid;
    grid.templateRows.add (Track (juce::Grid::Fr (1)));
    grid.templateColumns.add (Track (juce::Grid::Fr (1)));
    grid.templateColumns.add (Track (juce::Grid::Fr (1)));
    grid.items.add (juce::GridItem (*activeButton));
    grid.items.add (juce::GridItem (*linkedButton));
    const auto x0 = (int) (s * 130.0f + 60.0f + s * 30.0f);
    grid.performLayout ({ x0, 0, w - x0, q });

    const auto labelsWidth = (int) (s * 50.0f);
    channelLabels.setBounds (0, q, labelsWidth, 3 * q);

    for (const auto& column : columns)
        if (column == nullptr)
            return;

    // Neighbouring columns share their border line.
    const auto c = (int) std::floor (((float) w - s * 50.0f + 4.0f) * 0.25f);
    for (int i = 0; i < 4; ++i)
        columns[(size_t) i]->setBounds (labelsWidth - 1 + i * (c - 1), q, c, 3 * q);
}

void SplineKnotEditor::paint (juce::Graphics& g)
{
    const auto* last = columns[3].get();
    // Rounding c down can end the columns short of the panel: at width 360 they end at 358. The
    // header follows their edge, not the panel's.
    const auto right = last != nullptr ? last->getRight() : getWidth();
    const auto q = getHeight() / 4;

    g.setColour (tableSettings.backgroundColour);
    g.fillRect (0, 0, right, q);
    g.setColour (tableSettings.lineColour);
    // One pixel taller than the fill, so the bottom line falls on the row where the columns begin.
    g.drawRect (0, 0, right, q + 1, 1);
}

void attachAndInitializeSplineEditors (SplineEditor& splineEditor, SplineKnotEditor& knotEditor, int knot)
{
    splineEditor.knotEditor = &knotEditor;
    knotEditor.splineEditor = &splineEditor;
    // Both pointers must be set first, since setKnot reads the units through splineEditor. Force
    // is needed because the constructor already shows knot 0, and an unforced call for it would
    // leave the columns without suffixes.
    knotEditor.setSelectedKnot (knot, true);
}
