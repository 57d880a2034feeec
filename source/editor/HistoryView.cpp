/*
 * Turns queued meter records into a scrolling picture of levels and gain reduction. readQueue()
 * feeds each record to two histories: one with its own fixed columns, and one with a column per
 * physical screen pixel, which is what gets drawn. When the laid-out columns differ from those
 * last shown, updateRing() draws just the new ones into an image used as a ring, and paint()
 * copies that image in two pieces. Clearing, resizing or a new screen scale marks the ring
 * invalid, and the next updateRing() draws it whole. The first history outlives a change of width
 * and refills the second.
 */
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
    // Clicks fall through to whatever lies beneath, while the buttons on top still take theirs.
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

    // The item IDs are the seconds themselves, so the selected ID can go straight to setSeconds().
    for (auto seconds : LevelHistory::lengthChoices)
        lengthBox.addItem (juce::String (seconds) + " s", seconds);
    lengthBox.setSelectedId (history.getSeconds(), juce::dontSendNotification);
    lengthBox.onChange = [this]
    {
        setSeconds (lengthBox.getSelectedId());
        if (onSettingsChange)
            onSettingsChange();
    };

    // The controls start hidden and updateControls() reveals them. Listening to them as well lets
    // this component hear the pointer move on and off a control.
    for (auto* control : std::initializer_list<juce::Component*>{ &showButton, &pauseButton, &clearButton, &lengthBox })
    {
        addChildComponent (control);
        control->addMouseListener (this, false);
    }
}

HistoryView::~HistoryView()
{
    // The area holds a plain pointer to this listener, which would dangle if it stayed registered.
    pointerArea.removeMouseListener (this);
}

void HistoryView::setShown (bool shouldShow)
{
    // Done before the early return, so the button matches even when nothing changes.
    showButton.setToggleState (shouldShow, juce::dontSendNotification);

    if (shouldShow == shown)
        return;

    shown = shouldShow;

    if (shown)
    {
        // What queued while hidden has gaps where the queue was full.
        source.discardQueued();
        // Takes over the present count, so that records dropped while hidden do not make
        // readQueue() start the history again.
        numDroppedSeen = source.getNumDropped();
        const auto rate = sampleRate ? sampleRate() : 0.0;
        history.setSampleRate (rate);
        pixelHistory.setSampleRate (rate);
        clearHistories();
        startTimerHz (framesPerSecond);
    }
    else
    {
        stopTimer();
        // Hidden, the picture is not kept.
        ring = {};
        ringValid = false;
    }

    updateControls();
    shownColumns.clear();
    repaint();
}

// Only stops records from being stored: readQueue() still empties the queue, so what arrives
// during a pause is lost and later records join directly onto the earlier ones.
void HistoryView::setPaused (bool shouldPause)
{
    paused = shouldPause;
    pauseButton.setToggleState (paused, juce::dontSendNotification);
}

void HistoryView::setSeconds (int seconds)
{
    history.setSeconds (seconds);
    // Reads the length back from the first history, so both use the value it settled on.
    pixelHistory.setSeconds (history.getSeconds());
    clearHistories();
    lengthBox.setSelectedId (history.getSeconds(), juce::dontSendNotification);
    shownColumns.clear();
    repaint();
}

void HistoryView::clear()
{
    clearHistories();
    shownColumns.clear();
    repaint();
}

void HistoryView::clearHistories()
{
    history.clear();
    pixelHistory.clear();
    ringValid = false;
}

// Empties the queue into both histories and returns true only if the picture changed and a repaint
// was requested.
bool HistoryView::readQueue()
{
    // The host may have changed the rate since the history was shown.
    if (sampleRate)
    {
        const auto rate = sampleRate();
        const auto before = history.getSampleRate();
        history.setSampleRate (rate);
        if (history.getSampleRate() != before)
        {
            pixelHistory.setSampleRate (rate);
            clearHistories();
        }
    }

    // Records were dropped while this thread was held up: what follows would join onto what
    // came before without the gap, so the history starts again from now.
    auto cleared = false;
    if (const auto dropped = source.getNumDropped(); dropped != numDroppedSeen)
    {
        // The count is taken before the queue is emptied, so a drop that happens in between is
        // noticed at the next call.
        numDroppedSeen = dropped;
        source.discardQueued();
        clearHistories();
        cleared = true;
    }

    MeterRecord record;
    auto any = false;

    // Drained even while paused or hidden, so that old records do not pile up.
    while (source.pop (record))
    {
        any = true;
        if (!paused)
        {
            history.add (record);
            pixelHistory.add (record);
        }
    }

    // A history just cleared must be shown even without a new record or while paused.
    if (!shown || (!cleared && (!any || paused)))
        return false;

    layOutColumns (nextColumns);
    if (nextColumns == shownColumns)
        return false;

    // Swapping keeps the storage of both vectors for the next round.
    std::swap (nextColumns, shownColumns);
    // The picture scrolls here rather than at paint: a paint of a strip of it for another
    // reason in between shows the same frame as the rest.
    updateRing();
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
    // Uses the last known scale; paint() corrects it if the screen's differs.
    fitToScale (pixelScale);

    auto strip = getLocalBounds().reduced (2).removeFromTop (controlHeight);
    showButton.setBounds (strip.removeFromRight (52));
    strip.removeFromRight (2);
    pauseButton.setBounds (strip.removeFromRight (44));
    strip.removeFromRight (2);
    clearButton.setBounds (strip.removeFromRight (40));
    strip.removeFromRight (2);
    lengthBox.setBounds (strip.removeFromRight (54));
}

// Share of the height from the top: the loudest level gives 0, the quietest 1. With a linear range
// of -60 to 0 dB, -15 dB gives 0.25; a value that is not finite goes to the bottom.
float HistoryView::levelToShare (float decibels) const noexcept
{
    const auto clamped = juce::jlimit (levelRange.start, levelRange.end, std::isfinite (decibels) ? decibels : levelRange.start);
    return 1.0f - levelRange.convertTo0to1 (clamped);
}

float HistoryView::gainToShare (float gainDb) const noexcept
{
    // Positive gain counts as no reduction. A gain of -6 dB in a range of 24 gives the square root
    // of 0.25, so its line hangs halfway down.
    const auto reduction = juce::jlimit (0.0f, reductionRange, std::isfinite (gainDb) ? -gainDb : 0.0f);
    // As the gain meter: the square root of the share of its range.
    return std::sqrt (reduction / reductionRange);
}

float HistoryView::levelToY (float decibels) const noexcept
{
    return (float) getHeight() * levelToShare (decibels);
}

float HistoryView::gainToY (float gainDb) const noexcept
{
    return (float) getHeight() * gainToShare (gainDb);
}

juce::Array<juce::Point<float>> HistoryView::getTracePoints (Trace trace, int channel) const
{
    juce::Array<juce::Point<float>> points;
    const auto c = (std::size_t) juce::jlimit (0, 1, channel);
    const auto width = pixelHistory.getNumColumns();

    for (int x = 0; x < width; ++x)
    {
        // The history counts columns back from the newest, while x runs from the oldest at the
        // left.
        const auto& column = pixelHistory.getColumn (width - 1 - x);
        if (!column.filled)
            continue;

        const auto y = trace == Trace::input    ? levelToY (column.inputPeaks[c])
                       : trace == Trace::output ? levelToY (column.outputPeaks[c])
                                                : gainToY (column.lowestGains[c]);
        // The centre of the pixel column, brought back to component units: at a scale of 2, column
        // 3 lies at 1.75.
        points.add ({ ((float) x + 0.5f) / pixelScale, y });
    }

    return points;
}

void HistoryView::fitToScale (float scale)
{
    if (!(std::isfinite (scale) && scale > 0.0f))
        scale = 1.0f;

    // At least one column, since the ring positions are taken modulo the width.
    const auto width = std::max (1, juce::roundToInt ((float) getWidth() * scale));
    const auto height = std::max (0, juce::roundToInt ((float) getHeight() * scale));
    if (scale == pixelScale && width == pixelHistory.getNumColumns() && height == pixelHeight)
        return;

    pixelScale = scale;
    pixelHeight = height;
    ringValid = false;
    shownColumns.clear();

    // A change of height alone keeps the pixel columns; only the picture has to be drawn again.
    if (width == pixelHistory.getNumColumns())
        return;

    // A new width starts the pixel columns again from the history's own, a column of it at a
    // time: spans of time that straddle two of them keep to the earlier.
    pixelHistory.setNumColumns (width);
    const auto newest = history.getNewestIndex();
    const auto span = history.getSamplesPerColumn();
    for (auto index = std::max<std::int64_t> (0, newest - LevelHistory::numColumns + 1); index <= newest; ++index)
    {
        const auto& column = history.getColumn ((int) (newest - index));
        if (!column.filled)
            continue;

        // Rounding both edges up gives each sample to exactly one column: with 2.5 samples per
        // column, column 0 has samples 0 to 2 and column 1 has 3 and 4. The newest column is still
        // filling, so it ends at the sample count.
        const auto begin = (std::int64_t) std::ceil ((double) index * span);
        const auto end = index == newest ? history.getNumSamples() : (std::int64_t) std::ceil ((double) (index + 1) * span);
        MeterRecord record;
        record.numSamples = (int) std::max<std::int64_t> (0, end - begin);
        record.inputPeaks = column.inputPeaks;
        record.outputPeaks = column.outputPeaks;
        record.lowestGains = column.lowestGains;
        pixelHistory.add (record);
    }
}

HistoryView::DrawnColumn HistoryView::layOutColumn (LevelHistory::Column const& column) const noexcept
{
    DrawnColumn drawn;
    drawn.filled = column.filled;
    if (!column.filled || pixelHeight <= 0)
        return drawn;

    const auto rows = (float) pixelHeight;
    const auto bottom = pixelHeight - 1;
    for (std::size_t c = 0; c < 2; ++c)
    {
        // May equal the height, which leaves no fill for the lowest level. The output and gain
        // lines are held to the last row instead so that they stay visible: at 100 rows, 100
        // against 99.
        drawn.inputY[c] = (int) (rows * levelToShare (column.inputPeaks[c]));
        drawn.outputY[c] = std::min (bottom, (int) (rows * levelToShare (column.outputPeaks[c])));
        drawn.gainY[c] = std::min (bottom, (int) (rows * gainToShare (column.lowestGains[c])));
    }
    return drawn;
}

void HistoryView::layOutColumns (std::vector<DrawnColumn>& drawn) const
{
    const auto width = pixelHistory.getNumColumns();
    drawn.resize ((std::size_t) width);
    for (int x = 0; x < width; ++x)
        drawn[(std::size_t) x] = layOutColumn (pixelHistory.getColumn (width - 1 - x));
}

// Draws one column at its fixed place in the ring, index modulo width: index 1000 in a ring of 300
// goes to x = 100, replacing column 700.
void HistoryView::drawRingColumn (juce::Graphics& g, std::int64_t index)
{
    const auto newest = pixelHistory.getNewestIndex();
    const auto age = (int) (newest - index);
    const auto x = (int) (index % (std::int64_t) ring.getWidth());
    const auto bottom = ring.getHeight();

    ring.clear ({ x, 0, 1, bottom });
    const auto column = layOutColumn (pixelHistory.getColumn (age));
    if (!column.filled)
        return;

    // A line as one vertical run per pixel column, from the last column's height to this one's.
    const auto last = layOutColumn (pixelHistory.getColumn (age + 1));
    const auto drawLine = [&g, &last, x] (int from, int y)
    {
        if (!last.filled)
            from = y;
        // Both ends are included, so a level line is still one pixel high; from 10 to 14 fills
        // five rows.
        g.fillRect (x, std::min (from, y), 1, std::abs (from - y) + 1);
    };

    for (std::size_t c = 0; c < 2; ++c)
    {
        const auto colour = channelColours[c];
        g.setColour (colour.withAlpha (0.12f));
        g.fillRect (x, column.inputY[c], 1, bottom - column.inputY[c]);
        g.setColour (colour.withAlpha (0.5f));
        drawLine (last.outputY[c], column.outputY[c]);
        g.setColour (colour.brighter (0.4f).withAlpha (0.7f));
        drawLine (last.gainY[c], column.gainY[c]);
    }
}

void HistoryView::updateRing()
{
    const auto width = pixelHistory.getNumColumns();
    if (!ringValid || ring.getWidth() != width || ring.getHeight() != pixelHeight)
    {
        if (ring.getWidth() != width || ring.getHeight() != pixelHeight)
            ring = juce::Image (juce::Image::ARGB, width, std::max (1, pixelHeight), true, juce::SoftwareImageType());
        else
            ring.clear (ring.getBounds());

        // Below any real index, so that the whole visible span is drawn.
        ringNewest = -1;
        ringValid = true;
    }

    const auto newest = pixelHistory.getNewestIndex();
    if (newest < 0 || newest == ringNewest)
        return;

    // The last newest column may have grown since it was drawn; older ones are complete.
    const auto from = std::max ({ ringNewest, newest - width + 1, (std::int64_t) 0 });
    // With a width of 300, ringNewest at 500 and newest at 503, this draws columns 500 to 503 and
    // then 204, the oldest one left.
    juce::Graphics g (ring);
    for (auto index = from; index <= newest; ++index)
        drawRingColumn (g, index);

    // The oldest column shown has no line running into it from the one before, gone now.
    if (const auto oldest = newest - width + 1; oldest >= 0 && oldest < from)
        drawRingColumn (g, oldest);

    ringNewest = newest;
}

void HistoryView::paint (juce::Graphics& g)
{
    if (!shown || getWidth() <= 0 || getHeight() <= 0)
        return;

    // The true pixel scale is known only while painting. A change invalidates the ring, so this
    // must come before the check below.
    fitToScale (g.getInternalContext().getPhysicalPixelScaleFactor());
    if (!ringValid)
        updateRing();
    if (ringNewest < 0)
        return;

    // The ring drawn at the screen's pixel size in two pieces: the oldest columns from the one
    // after the newest on the left, the rest after them.
    const auto width = ring.getWidth();
    // The ring position of the oldest column. With a width of 300 and ringNewest at 503 it is 204:
    // ring columns 204 to 299 go to the left 96 pixels and 0 to 203 follow them.
    const auto split = (int) ((ringNewest + 1) % (std::int64_t) width);
    juce::Graphics::ScopedSaveState whole (g);
    // Undoes the screen's scale, so one ring pixel covers one physical pixel without resampling.
    g.addTransform (juce::AffineTransform::scale (1.0f / pixelScale));
    g.setOpacity (1.0f);
    {
        // Restores the clip before the second piece, whose own clip would otherwise be cut down to
        // nothing by the first.
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (0, 0, width - split, ring.getHeight());
        g.drawImageAt (ring, -split, 0);
    }
    // At 0 the oldest column already sits at the ring's left edge and the first piece has covered
    // everything.
    if (split > 0)
    {
        g.reduceClipRegion (width - split, 0, split, ring.getHeight());
        g.drawImageAt (ring, width - split, 0);
    }
}
