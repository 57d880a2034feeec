#include "HistoryView.h"

#include <cmath>

namespace
{
constexpr int framesPerSecond = 30;
constexpr int controlHeight = 16;
} // namespace

HistoryView::HistoryView (MeterSource& sourceToRead, std::function<double()> sampleRateToUse, juce::Component& pointerAreaToWatch, juce::NormalisableRange<float> levelRangeToUse, float reductionRangeToUse)
    : source (sourceToRead)
    , sampleRate (std::move (sampleRateToUse))
    , pointerArea (pointerAreaToWatch)
    , levelRange (levelRangeToUse)
    , reductionRange (reductionRangeToUse)
{
    setInterceptsMouseClicks (false, true);
    pointerArea.addMouseListener (this, true);

    showButton.setClickingTogglesState (true);
    showButton.onClick = [this]
    {
        setShown (showButton.getToggleState());
        if (onSettingsChange)
            onSettingsChange();
    };
    pauseButton.setClickingTogglesState (true);
    pauseButton.onClick = [this]
    { setPaused (pauseButton.getToggleState()); };
    clearButton.onClick = [this]
    { clear(); };

    for (auto seconds : LevelHistory::lengthChoices)
        lengthBox.addItem (juce::String (seconds) + " s", seconds);
    lengthBox.setSelectedId (history.getSeconds(), juce::dontSendNotification);
    lengthBox.onChange = [this]
    {
        setSeconds (lengthBox.getSelectedId());
        if (onSettingsChange)
            onSettingsChange();
    };

    for (auto* control : std::initializer_list<juce::Component*>{ &showButton, &pauseButton, &clearButton, &lengthBox })
    {
        addChildComponent (control);
        control->addMouseListener (this, false);
    }
}

HistoryView::~HistoryView()
{
    pointerArea.removeMouseListener (this);
}

void HistoryView::setShown (bool shouldShow)
{
    showButton.setToggleState (shouldShow, juce::dontSendNotification);

    if (shouldShow == shown)
        return;

    shown = shouldShow;

    if (shown)
    {
        // What queued while hidden has gaps where the queue was full.
        source.discardQueued();
        history.setSampleRate (sampleRate ? sampleRate() : 0.0);
        history.clear();
        startTimerHz (framesPerSecond);
    }
    else
    {
        stopTimer();
    }

    updateControls();
    repaint();
}

void HistoryView::setPaused (bool shouldPause)
{
    paused = shouldPause;
    pauseButton.setToggleState (paused, juce::dontSendNotification);
}

void HistoryView::setSeconds (int seconds)
{
    history.setSeconds (seconds);
    lengthBox.setSelectedId (history.getSeconds(), juce::dontSendNotification);
    repaint();
}

void HistoryView::clear()
{
    history.clear();
    repaint();
}

void HistoryView::readQueue()
{
    // The host may have changed the rate since the history was shown.
    if (sampleRate)
        history.setSampleRate (sampleRate());

    MeterRecord record;
    auto any = false;

    while (source.pop (record))
    {
        any = true;
        if (!paused)
            history.add (record);
    }

    if (any && !paused && shown)
        repaint();
}

void HistoryView::updateControls()
{
    const auto pointerOver = pointerArea.isMouseOver (true) || isMouseOver (true);
    showButton.setVisible (shown || pointerOver);

    for (auto* control : std::initializer_list<juce::Component*>{ &pauseButton, &clearButton, &lengthBox })
        control->setVisible (shown);
}

void HistoryView::resized()
{
    auto strip = getLocalBounds().reduced (2).removeFromTop (controlHeight);
    showButton.setBounds (strip.removeFromRight (52));
    strip.removeFromRight (2);
    pauseButton.setBounds (strip.removeFromRight (44));
    strip.removeFromRight (2);
    clearButton.setBounds (strip.removeFromRight (40));
    strip.removeFromRight (2);
    lengthBox.setBounds (strip.removeFromRight (54));
}

float HistoryView::levelToY (float decibels) const noexcept
{
    const auto clamped = juce::jlimit (levelRange.start, levelRange.end, std::isfinite (decibels) ? decibels : levelRange.start);
    return (float) getHeight() * (1.0f - levelRange.convertTo0to1 (clamped));
}

float HistoryView::gainToY (float gainDb) const noexcept
{
    const auto reduction = juce::jlimit (0.0f, reductionRange, std::isfinite (gainDb) ? -gainDb : 0.0f);
    // As the gain meter: the square root of the share of its range.
    return (float) getHeight() * std::sqrt (reduction / reductionRange);
}

float HistoryView::columnToX (int age) const noexcept
{
    return (float) getWidth() * (1.0f - ((float) age + 0.5f) / (float) LevelHistory::numColumns);
}

juce::Array<juce::Point<float>> HistoryView::getTracePoints (Trace trace, int channel) const
{
    juce::Array<juce::Point<float>> points;
    const auto c = (std::size_t) juce::jlimit (0, 1, channel);

    for (int age = LevelHistory::numColumns - 1; age >= 0; --age)
    {
        const auto& column = history.getColumn (age);
        if (!column.filled)
            continue;

        const auto y = trace == Trace::input    ? levelToY (column.inputPeaks[c])
                       : trace == Trace::output ? levelToY (column.outputPeaks[c])
                                                : gainToY (column.lowestGains[c]);
        points.add ({ columnToX (age), y });
    }

    return points;
}

void HistoryView::paint (juce::Graphics& g)
{
    if (!shown)
        return;

    const auto bottom = (float) getHeight();
    const auto step = (float) getWidth() / (float) LevelHistory::numColumns;

    // Lines as steps one column wide, so that a single loud column keeps its full height.
    const auto stepsThrough = [step] (juce::Array<juce::Point<float>> const& points)
    {
        juce::Path path;
        for (int i = 0; i < points.size(); ++i)
        {
            const auto p = points.getReference (i);
            if (i == 0)
                path.startNewSubPath (p.x - 0.5f * step, p.y);
            else
                path.lineTo (p.x - 0.5f * step, p.y);
            path.lineTo (p.x + 0.5f * step, p.y);
        }
        return path;
    };

    for (int channel = 0; channel < 2; ++channel)
    {
        const auto colour = channelColours[(size_t) channel];

        // The input as a faint area, the output and the reduction as lines over it.
        juce::RectangleList<float> input;
        for (auto const& p : getTracePoints (Trace::input, channel))
            input.addWithoutMerging ({ p.x - 0.5f * step, p.y, step, bottom - p.y });
        g.setColour (colour.withAlpha (0.12f));
        g.fillRectList (input);

        g.setColour (colour.withAlpha (0.5f));
        g.strokePath (stepsThrough (getTracePoints (Trace::output, channel)), juce::PathStrokeType (1.0f));

        g.setColour (colour.brighter (0.4f).withAlpha (0.7f));
        g.strokePath (stepsThrough (getTracePoints (Trace::reduction, channel)), juce::PathStrokeType (1.5f));
    }
}
