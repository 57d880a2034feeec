#include "HistoryView.h"

#include <cmath>
#include <optional>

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
        numDroppedSeen = source.getNumDropped();
        history.setSampleRate (sampleRate ? sampleRate() : 0.0);
        history.clear();
        startTimerHz (framesPerSecond);
    }
    else
    {
        stopTimer();
    }

    updateControls();
    shownColumns.clear();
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
    shownColumns.clear();
    repaint();
}

void HistoryView::clear()
{
    history.clear();
    shownColumns.clear();
    repaint();
}

bool HistoryView::readQueue()
{
    // The host may have changed the rate since the history was shown.
    if (sampleRate)
        history.setSampleRate (sampleRate());

    // Records were dropped while this thread was held up: what follows would join onto what
    // came before without the gap, so the history starts again from now.
    if (const auto dropped = source.getNumDropped(); dropped != numDroppedSeen)
    {
        numDroppedSeen = dropped;
        source.discardQueued();
        history.clear();
    }

    MeterRecord record;
    auto any = false;

    while (source.pop (record))
    {
        any = true;
        if (!paused)
            history.add (record);
    }

    if (!any || paused || !shown)
        return false;

    layOutColumns (nextColumns);
    if (nextColumns == shownColumns)
        return false;

    std::swap (nextColumns, shownColumns);
    repaint();
    return true;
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
    shownColumns.clear();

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

void HistoryView::layOutColumns (std::vector<DrawnColumn>& drawn)
{
    // Whole pixel columns, each the extremes of the history columns whose centres fall in it,
    // drawn as plain rectangles: far cheaper than stroking paths, and no column is skipped.
    const auto width = std::max (0, getWidth());
    const auto bottom = getHeight();
    pixels.assign ((std::size_t) width, {});
    drawn.assign ((std::size_t) width, {});
    if (width == 0 || bottom <= 0)
        return;

    for (int age = 0; age < LevelHistory::numColumns; ++age)
    {
        const auto& column = history.getColumn (age);
        if (!column.filled)
            continue;

        auto& pixel = pixels[(std::size_t) juce::jlimit (0, width - 1, (int) columnToX (age))];
        pixel.filled = true;
        for (std::size_t c = 0; c < 2; ++c)
        {
            pixel.inputPeaks[c] = std::max (pixel.inputPeaks[c], column.inputPeaks[c]);
            pixel.outputPeaks[c] = std::max (pixel.outputPeaks[c], column.outputPeaks[c]);
            pixel.lowestGains[c] = std::min (pixel.lowestGains[c], column.lowestGains[c]);
        }
    }

    for (std::size_t x = 0; x < (std::size_t) width; ++x)
    {
        const auto& pixel = pixels[x];
        auto& column = drawn[x];
        column.filled = pixel.filled;
        if (!pixel.filled)
            continue;

        for (std::size_t c = 0; c < 2; ++c)
        {
            column.inputY[c] = (int) levelToY (pixel.inputPeaks[c]);
            column.outputY[c] = std::min (bottom - 1, (int) levelToY (pixel.outputPeaks[c]));
            column.gainY[c] = std::min (bottom - 1, (int) gainToY (pixel.lowestGains[c]));
        }
    }
}

void HistoryView::paint (juce::Graphics& g)
{
    if (!shown)
        return;

    const auto width = getWidth();
    const auto bottom = getHeight();
    if (width <= 0 || bottom <= 0)
        return;

    layOutColumns (drawnColumns);

    // A line as one vertical run per pixel column, from the last column's height to this one's.
    const auto drawLine = [&g] (int x, int y, std::optional<int>& last)
    {
        const auto from = last.value_or (y);
        g.fillRect (x, std::min (from, y), 1, std::abs (from - y) + 1);
        last = y;
    };

    for (std::size_t c = 0; c < 2; ++c)
    {
        const auto colour = channelColours[c];

        // The input area as one outline of steps: filled in one pass over its rows.
        juce::Path input;
        auto inRun = false;
        for (int x = 0; x <= width; ++x)
        {
            const auto filled = x < width && drawnColumns[(std::size_t) x].filled;
            if (filled)
            {
                const auto y = (float) drawnColumns[(std::size_t) x].inputY[c];
                if (!inRun)
                    input.startNewSubPath ((float) x, (float) bottom);
                input.lineTo ((float) x, y);
                input.lineTo ((float) x + 1.0f, y);
            }
            else if (inRun)
            {
                input.lineTo ((float) x, (float) bottom);
                input.closeSubPath();
            }
            inRun = filled;
        }
        g.setColour (colour.withAlpha (0.12f));
        g.fillPath (input);

        std::optional<int> last;
        g.setColour (colour.withAlpha (0.5f));
        for (int x = 0; x < width; ++x)
            if (const auto& column = drawnColumns[(std::size_t) x]; column.filled)
                drawLine (x, column.outputY[c], last);
            else
                last.reset();

        last.reset();
        g.setColour (colour.brighter (0.4f).withAlpha (0.7f));
        for (int x = 0; x < width; ++x)
            if (const auto& column = drawnColumns[(std::size_t) x]; column.filled)
                drawLine (x, column.gainY[c], last);
            else
                last.reset();
    }
}
