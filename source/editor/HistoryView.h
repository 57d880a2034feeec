#pragma once

#include "LevelHistory.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

/**
    The history of the input level, the output level and the gain reduction of both channels,
    drawn at reduced contrast over the area it is given (the curve graph), newest on the right.
    Levels use the graph's vertical dB range; the reduction hangs from the top on the gain
    meter's scale. Its controls sit in the area's top right corner: the switch that shows it,
    seen only while the pointer is over the area or the history is shown, and pause, clear and
    the length beside it while it is shown.

    While shown it reads the meter source's queue 30 times a second and repaints; hidden it reads
    nothing and the audio thread only fills the queue. What it draws is kept as a ring of pixel
    columns at the screen's scale, each drawn once: a frame draws only the new ones and lays the
    ring over the area in two pieces. It takes no clicks but its controls'. Message thread only.
*/
class HistoryView : public juce::Component,
                    private juce::Timer
{
public:
    enum class Trace
    {
        input,
        output,
        reduction
    };

    /** `pointerArea` is the component under the view whose pointer makes the switch appear. */
    HistoryView (MeterSource& source, std::function<double()> sampleRate, juce::Component& pointerArea, juce::NormalisableRange<float> levelRange, float reductionRange);
    ~HistoryView() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseEnter (juce::MouseEvent const&) override { updateControls(); }
    void mouseExit (juce::MouseEvent const&) override { updateControls(); }

    void setShown (bool shouldShow);
    [[nodiscard]] bool isShown() const noexcept { return shown; }
    void setPaused (bool shouldPause);
    [[nodiscard]] bool isPaused() const noexcept { return paused; }
    void setSeconds (int seconds);
    void clear();

    /** Called when a click shows or hides the history or changes its length. */
    std::function<void()> onSettingsChange;

    /** Reads everything queued into the history (or, paused, throws it away), and repaints
        when that changes the picture; returns whether it did. */
    bool readQueue();

    [[nodiscard]] LevelHistory const& getHistory() const noexcept { return history; }

    /** The points drawn for one trace of a channel, oldest first, one per pixel column of the
        last paint's scale at its centre; none for empty columns. */
    [[nodiscard]] juce::Array<juce::Point<float>> getTracePoints (Trace trace, int channel) const;

    /** Where a level in dB and a gain change in dB are drawn, in the view's coordinates. */
    [[nodiscard]] float levelToY (float decibels) const noexcept;
    [[nodiscard]] float gainToY (float gainDb) const noexcept;

    /** The colours of the channels, as the graph's level markers. */
    std::array<juce::Colour, 2> channelColours{ juce::Colour (0xff5f9ea0), juce::Colour (0xffff7f50) };

    juce::TextButton showButton{ "History" };
    juce::TextButton pauseButton{ "Pause" };
    juce::TextButton clearButton{ "Clear" };
    juce::ComboBox lengthBox;

private:
    void timerCallback() override { readQueue(); }
    void updateControls();

    /** One pixel column as drawn: the rows of its traces per channel. */
    struct DrawnColumn
    {
        std::array<int, 2> inputY{};
        std::array<int, 2> outputY{};
        std::array<int, 2> gainY{};
        bool filled = false;

        bool operator== (DrawnColumn const& other) const noexcept
        {
            return filled == other.filled && (!filled || (inputY == other.inputY && outputY == other.outputY && gainY == other.gainY));
        }
        bool operator!= (DrawnColumn const& other) const noexcept { return !(*this == other); }
    };

    [[nodiscard]] float levelToShare (float decibels) const noexcept;
    [[nodiscard]] float gainToShare (float gainDb) const noexcept;
    [[nodiscard]] DrawnColumn layOutColumn (LevelHistory::Column const& column) const noexcept;
    /** The columns that the history draws now, into `drawn`, oldest first. */
    void layOutColumns (std::vector<DrawnColumn>& drawn) const;

    /** Makes the pixel history one column per pixel of the view at this pixel scale, filled
        again from the history when that changes its width. */
    void fitToScale (float scale);
    void clearHistories();
    /** Draws the pixel columns added since the last frame (all of them after a change) into the
        ring picture. */
    void updateRing();
    void drawRingColumn (juce::Graphics& g, std::int64_t index);

    MeterSource& source;
    std::function<double()> sampleRate;
    juce::Component& pointerArea;
    juce::NormalisableRange<float> levelRange;
    float reductionRange;
    LevelHistory history;
    // The same records in a column per pixel of the screen at the last paint's scale: what is
    // drawn, so that the picture only scrolls as time goes by.
    LevelHistory pixelHistory;
    float pixelScale = 1.0f;
    int pixelHeight = 0;
    // The pixel columns as a ring, each drawn once: the newest on the right of the view is the
    // ring's column `ringNewest` modulo its width.
    juce::Image ring;
    std::int64_t ringNewest = -1;
    bool ringValid = false;
    // What the last repaint asked for showed: a frame that would draw the same is skipped, as
    // in silence once the history is full of it.
    std::vector<DrawnColumn> shownColumns;
    std::vector<DrawnColumn> nextColumns;
    std::size_t numDroppedSeen = 0;
    bool shown = false;
    bool paused = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HistoryView)
};
