/*
 * Draws the combined high-pass and low-pass response of the side chain and lets the cutoffs be
 * dragged on it, while buttons, boxes and a slider edit the other settings. Parameter changes come
 * back through attachments and watchers into update(), which sets what the controls show and then
 * rebuilds the stored curves; paint() strokes those curves and computes handle positions afresh.
 * The `open` flag decides whether the panel takes clicks, draws and shows its controls. A drag
 * lives in `dragged` and `drag` together, set in mouseDown and cleared in mouseUp or setOpen.
 * Curves are kept in pixels, so a new size needs a rebuild too.
 */
#include "SidechainPanel.h"

#include "ParameterBinding.h"
#include "Sidechain.h"
#include "shared/SimpleLookAndFeel.h"

#include <cmath>
#include <complex>

namespace
{
constexpr int controlHeight = 16;
// Holds the three rows laid out in resized(). After the 2 pixel inset 88 remain; the two plain
// rows take 20 each, so a toggle row of up to 44 pixels plus its gap of 4 still fits.
constexpr int controlsHeight = 92;
constexpr float handleRadius = 5.0f;
constexpr float minimumFrequency = 10.0f;
constexpr float maximumFrequency = 20000.0f;
// Drawn until the host gives a rate.
constexpr double fallbackRate = 48000.0;

// Maps a proportion p to minimum * e^(ratio * p), so each decade gets the same width. With ratio =
// ln 2000, about 7.6, p = 0.5 gives about 447 Hz and p = 1 gives 20000 Hz. The second function is
// the exact inverse, which turning a pixel into a frequency and back relies on.
juce::NormalisableRange<float> frequencyAxis()
{
    const auto ratio = std::log (maximumFrequency / minimumFrequency);
    return { minimumFrequency, maximumFrequency, [ratio] (float start, float, float p)
             { return start * std::exp (ratio * p); },
             [ratio] (float start, float, float value)
             { return std::log (value / start) / ratio; } };
}

// A missing parameter gets JUCE's default range of 0 to 1, so the caller need not test for null.
juce::NormalisableRange<float> rangeOf (juce::RangedAudioParameter const* parameter)
{
    return parameter != nullptr ? parameter->getNormalisableRange() : juce::NormalisableRange<float>();
}

// The magnitude of a filter's lane at `frequency`, from its sections' coefficients.
double magnitude (DetectorFilter& filter, int lane, double frequency, double rate)
{
    // The angle per sample: at a quarter of the rate it is pi / 2, at the Nyquist frequency pi. z1
    // and z2 are then delays of one and two samples on the unit circle.
    const auto w = 2.0 * juce::MathConstants<double>::pi * frequency / rate;
    const auto z1 = std::polar (1.0, -w);
    const auto z2 = z1 * z1;
    auto result = 1.0;

    for (int k = 0; k < filter.getNumSections(); ++k)
    {
        const auto& s = filter.section (k);
        const auto numerator = s.b0[lane] + s.b1[lane] * z1 + s.b2[lane] * z2;
        // The leading 1.0 means the coefficients must already be divided by a0, as the section has
        // no field read for it here.
        const auto denominator = 1.0 + s.a1[lane] * z1 + s.a2[lane] * z2;
        // Sections run in series, so their magnitudes multiply. A filter with no sections leaves
        // the result at 1, which is 0 dB.
        result *= std::abs (numerator / denominator);
    }

    return result;
}
} // namespace

SidechainPanel::SidechainPanel (juce::AudioProcessorValueTreeState& treeToUse, VelmoraParameters& parametersToUse, std::function<double()> sampleRateToUse, juce::Component& pointerAreaToWatch)
    : highPassSlopeBoxes{ AttachedComboBox (*this, treeToUse, idOf (parametersToUse.sidechain.highPassSlope, 0), choicesOf (parametersToUse.sidechain.highPassSlope.channelParameters[0])),
                          AttachedComboBox (*this, treeToUse, idOf (parametersToUse.sidechain.highPassSlope, 1), choicesOf (parametersToUse.sidechain.highPassSlope.channelParameters[1])) }
    , lowPassSlopeBoxes{ AttachedComboBox (*this, treeToUse, idOf (parametersToUse.sidechain.lowPassSlope, 0), choicesOf (parametersToUse.sidechain.lowPassSlope.channelParameters[0])),
                         AttachedComboBox (*this, treeToUse, idOf (parametersToUse.sidechain.lowPassSlope, 1), choicesOf (parametersToUse.sidechain.lowPassSlope.channelParameters[1])) }
    , lookaheadSlider (*this, treeToUse, idOf (parametersToUse.sidechain.lookahead), juce::Slider::LinearHorizontal)
    , tree (treeToUse)
    , parameters (parametersToUse)
    , sampleRate (std::move (sampleRateToUse))
    , pointerArea (pointerAreaToWatch)
    , viewport (frequencyAxis(), { -48.0f, 6.0f })
{
    // While closed, the panel itself lets clicks through to what lies beneath, but its child, the
    // open button, can still be clicked.
    setInterceptsMouseClicks (false, true);
    // Listening to the area and its nested children brings their enter and exit events to
    // updateControls(). It also brings their clicks to mouseDown, mouseDrag and mouseUp, which
    // therefore test eventComponent.
    pointerArea.addMouseListener (this, true);

    openButton.setClickingTogglesState (true);
    openButton.onClick = [this]
    { setOpen (openButton.getToggleState()); };
    addChildComponent (openButton);
    // The button's own enter and exit events must also reach the panel, as moving from the area
    // onto the button changes what is under the pointer.
    openButton.addMouseListener (this, false);

    auto& sidechain = parameters.sidechain;
    // A cutoff change during a drag alters the curve but not which controls are shown, so only the
    // paths are rebuilt then. Any other change, such as host automation, takes the full update.
    const auto repaintOnChange = [this]
    {
        if (dragged)
            return rebuildPaths();
        update();
    };
    for (int c = 0; c < 2; ++c)
    {
        highPassFrequencies[(size_t) c] = FloatAttachment::make (tree, idOf (sidechain.highPassFrequency, c), repaintOnChange, rangeOf (sidechain.highPassFrequency.channelParameters[(size_t) c]));
        lowPassFrequencies[(size_t) c] = FloatAttachment::make (tree, idOf (sidechain.lowPassFrequency, c), repaintOnChange, rangeOf (sidechain.lowPassFrequency.channelParameters[(size_t) c]));
    }

    linkButton.setClickingTogglesState (true);
    listenButton.setClickingTogglesState (true);
    linkButton.onClick = [this]
    { setLinked (linkButton.getToggleState()); };
    // The attachment keeps button and parameter in step both ways, so listening needs no onClick
    // or watcher here.
    listenAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (tree, idOf (sidechain.listen), listenButton);

    // Whatever changes the curve, the handles or what the controls offer.
    for (const auto& id : { idOf (sidechain.highPassSlope.linked), idOf (sidechain.highPassFrequency.linked), idOf (sidechain.lowPassSlope.linked), idOf (sidechain.lowPassFrequency.linked), idOf (sidechain.highPassSlope, 0), idOf (sidechain.highPassSlope, 1), idOf (sidechain.lowPassSlope, 0), idOf (sidechain.lowPassSlope, 1), idOf (parameters.topology) })
    {
        // The cutoff values themselves are not in this list because their attachments already call
        // repaintOnChange. Topology is in it for the lookahead controls, not for the curve.
        watchers.push_back (std::make_unique<ParameterWatcher> (tree, [this]
                                                                { update(); }));
        watchers.back()->watch (id);
    }

    lookaheadSlider->setTextValueSuffix ("ms");
    lookaheadSlider->setTextBoxStyle (juce::Slider::TextBoxRight, false, 64, controlHeight);
    lookaheadLabel.setText ("Lookahead", juce::dontSendNotification);
    feedbackNote.setText ("No lookahead in Feedback", juce::dontSendNotification);
    feedbackNote.setJustificationType (juce::Justification::centredLeft);
    feedbackNote.setColour (juce::Label::textColourId, juce::Colours::orange);

    for (auto* control : std::initializer_list<juce::Component*>{ &linkButton, &listenButton, &lookaheadLabel, &feedbackNote })
        addChildComponent (control);

    // Brings the controls to their closed state before the panel is first shown.
    update();
}

SidechainPanel::~SidechainPanel()
{
    // Ends an edit still in progress if the panel is destroyed in the middle of a drag.
    drag.end();
    // The area must outlive the panel: it is held by reference, and without this call it would
    // keep a pointer to a deleted listener.
    pointerArea.removeMouseListener (this);
}

void SidechainPanel::setOpen (bool shouldOpen)
{
    // Done before the early return so the button agrees with `open` even when the call comes from
    // code. No notification is sent, so onClick does not call back into this method.
    openButton.setToggleState (shouldOpen, juce::dontSendNotification);
    if (shouldOpen == open)
        return;

    // mouseDrag does not test `open`, so a drag left alive here would go on changing the cutoff
    // after the panel closes.
    drag.end();
    dragged.reset();
    open = shouldOpen;
    setInterceptsMouseClicks (open, true);
    update();
}

// Each switch is held as either a bool or a float parameter, and the bool is taken when present.
// An entry is null when neither exists, so callers must test each one.
std::array<juce::RangedAudioParameter*, 4> SidechainPanel::linkParameters() const
{
    auto& s = parameters.sidechain;
    std::array<juce::RangedAudioParameter*, 4> result{};
    size_t i = 0;
    for (const auto* link : { &s.highPassSlope.linked, &s.highPassFrequency.linked, &s.lowPassSlope.linked, &s.lowPassFrequency.linked })
        result[i++] = link->boolParameter != nullptr ? static_cast<juce::RangedAudioParameter*> (link->boolParameter) : static_cast<juce::RangedAudioParameter*> (link->floatParameter);
    return result;
}

bool SidechainPanel::allLinked() const
{
    auto& s = parameters.sidechain;
    return s.highPassSlope.linked.isOn() && s.highPassFrequency.linked.isOn() && s.lowPassSlope.linked.isOn() && s.lowPassFrequency.linked.isOn();
}

// Three passes are needed: every gesture begins before the first value changes, and none ends
// until the last has. With only three of the four switches on, the button shows off, so a click
// asks for on and sets all four to 1.
void SidechainPanel::setLinked (bool shouldLink)
{
    // The gestures overlap: one click is one edit for the host and for undo.
    const auto switches = linkParameters();
    for (auto* parameter : switches)
        if (parameter != nullptr)
            parameter->beginChangeGesture();
    // The host takes normalised values, where 1 is on and 0 is off for these switches.
    for (auto* parameter : switches)
        if (parameter != nullptr)
            parameter->setValueNotifyingHost (shouldLink ? 1.0f : 0.0f);
    for (auto* parameter : switches)
        if (parameter != nullptr)
            parameter->endChangeGesture();
    // Also sets the button again from the parameters, so it shows what they hold and not just what
    // was clicked.
    update();
}

// Index 1 is Feedback. Without a topology parameter the lookahead counts as acting.
bool SidechainPanel::lookaheadActs() const
{
    return parameters.topology == nullptr || parameters.topology->getIndex() != 1;
}

void SidechainPanel::updateControls()
{
    // The panel is asked as well as the area, because a pointer on the open button may no longer
    // count as being over the area; the button would otherwise vanish under it.
    const auto pointerOver = pointerArea.isMouseOver (true) || isMouseOver (true);
    openButton.setVisible (open || pointerOver);

    auto& s = parameters.sidechain;
    highPassSlopeBoxes[0]->setVisible (open);
    lowPassSlopeBoxes[0]->setVisible (open);
    // Each second box follows its own link switch, not allLinked(), so one slope can be split
    // while the other stays linked.
    highPassSlopeBoxes[1]->setVisible (open && !s.highPassSlope.linked.isOn());
    lowPassSlopeBoxes[1]->setVisible (open && !s.lowPassSlope.linked.isOn());
    // Must not notify, or showing a partly linked state as off would run setLinked (false) and
    // unlink the rest.
    linkButton.setToggleState (allLinked(), juce::dontSendNotification);

    for (auto* control : std::initializer_list<juce::Component*>{ &linkButton, &listenButton, &lookaheadLabel, lookaheadSlider.get() })
        control->setVisible (open);

    const auto acts = lookaheadActs();
    lookaheadSlider->setEnabled (acts);
    lookaheadLabel.setEnabled (acts);
    feedbackNote.setVisible (open && !acts);
}

void SidechainPanel::update()
{
    updateControls();
    rebuildPaths();
}

// Space is cut from the edges inward: the switch strip at the top, the controls at the bottom, and
// the plot gets what is left. The order of the cuts fixes the layout.
void SidechainPanel::resized()
{
    auto area = getLocalBounds().reduced (2);
    auto strip = area.removeFromTop (controlHeight);
    openButton.setBounds (strip.removeFromLeft (72));

    auto controls = area.removeFromBottom (controlsHeight).reduced (2);
    plotArea = area.reduced (4);
    // The viewport works in pixels counted from the plot's corner, so code that draws or reads the
    // mouse adds or subtracts plotArea's position.
    viewport.setSize (plotArea.getWidth(), plotArea.getHeight());

    // Takes a row and the gap of 4 pixels below it from the top of `controls`, then returns the
    // row without the gap. Each call moves the next row down.
    const auto row = [&controls] (int height)
    {
        auto r = controls.removeFromTop (height + 4);
        return r.withTrimmedBottom (4);
    };

    // Our look and feel draws a toggle's box at a fixed size, taller than the other controls:
    // their row is as tall as the box needs, with the slopes centred in it.
    auto* look = dynamic_cast<SimpleLookAndFeel*> (&getLookAndFeel());
    const auto toggleHeight = juce::jmax (controlHeight, look != nullptr ? look->toggleButtonHeight() : controlHeight);
    auto first = row (toggleHeight);
    const auto slopeRow = [&first] (int width)
    { return first.removeFromLeft (width).withSizeKeepingCentre (width, controlHeight); };
    // Leaves room for the channel labels that paint() draws from x = 2, 28 pixels wide. The boxes
    // start at x = 32, so changing one place means changing the other.
    first.removeFromLeft (28);
    const auto slopeWidth = 90;
    highPassSlopeBoxes[0]->setBounds (slopeRow (slopeWidth));
    first.removeFromLeft (4);
    lowPassSlopeBoxes[0]->setBounds (slopeRow (slopeWidth));
    first.removeFromLeft (8);
    linkButton.setBounds (first.removeFromLeft (60));
    listenButton.setBounds (first.removeFromLeft (70));

    // Channel 1's slopes, with the same widths and gaps as the row above so that the boxes line up
    // in columns.
    auto second = row (controlHeight);
    second.removeFromLeft (28);
    highPassSlopeBoxes[1]->setBounds (second.removeFromLeft (slopeWidth));
    second.removeFromLeft (4);
    lowPassSlopeBoxes[1]->setBounds (second.removeFromLeft (slopeWidth));

    auto third = row (controlHeight);
    lookaheadLabel.setBounds (third.removeFromLeft (72));
    lookaheadSlider->setBounds (third.removeFromLeft (220));
    third.removeFromLeft (4);
    feedbackNote.setBounds (third);

    // The stored paths are in pixels of the old plot, so they are wrong after any change of size.
    rebuildPaths();
}

// Reads the parameters and designs both filters on each call, so the result follows the current
// settings with no cache to keep up to date.
double SidechainPanel::responseDb (int channel, double frequency) const
{
    // An empty function, a rate of zero or below and a rate that is not finite all lead to the
    // fallback rate.
    const auto hostRate = sampleRate ? sampleRate() : 0.0;
    const auto rate = hostRate > 0.0 && std::isfinite (hostRate) ? hostRate : fallbackRate;
    const auto block = readSidechainBlock (parameters, rate);
    const auto lane = juce::jlimit (0, 1, channel);

    DetectorFilter highPass;
    DetectorFilter lowPass;
    highPass.design (DetectorFilter::Kind::highPass, block.highPassSlopes, block.highPassFrequencies, rate);
    lowPass.design (DetectorFilter::Kind::lowPass, block.lowPassSlopes, block.lowPassFrequencies, rate);

    // Above the Nyquist frequency of a low host rate the curve stays at its last value.
    const auto f = juce::jlimit (1.0, 0.5 * rate, frequency);
    // The filters act in series, so gains multiply: 0.5 from each gives 0.25, about -12 dB.
    const auto gain = magnitude (highPass, lane, f, rate) * magnitude (lowPass, lane, f, rate);
    // The floor of 1e-12, or -240 dB, keeps a gain of zero from becoming minus infinity, which
    // would end up as a path coordinate.
    return 20.0 * std::log10 (std::max (gain, 1.0e-12));
}

void SidechainPanel::rebuildPaths()
{
    const auto linked = allLinked();
    for (int c = 0; c < 2; ++c)
    {
        auto& path = responsePaths[(size_t) c];
        path.clear();
        // Fully linked, channel 1 would trace the same curve, so its path stays empty and stroking
        // it draws nothing.
        if (c == 1 && linked)
            continue;

        // The end is included, so the line reaches the right edge: a plot 300 pixels wide gets 301
        // points.
        for (int x = 0; x <= plotArea.getWidth(); ++x)
        {
            const auto frequency = (double) viewport.pixelToX ((float) x);
            const auto db = (float) responseDb (c, frequency);
            const juce::Point<float> point ((float) (plotArea.getX() + x), (float) plotArea.getY() + viewport.yToPixel (db));
            if (x == 0)
                path.startNewSubPath (point);
            else
                path.lineTo (point);
        }
    }
    repaint();
}

// The order matters: channel 1's handles come last, so paint() puts them on top and mouseDown
// prefers them when two lie at the same spot.
std::vector<SidechainPanel::Handle> SidechainPanel::getHandles() const
{
    std::vector<Handle> handles{ { false, 0 }, { true, 0 } };
    if (!parameters.sidechain.highPassFrequency.linked.isOn())
        handles.push_back ({ false, 1 });
    if (!parameters.sidechain.lowPassFrequency.linked.isOn())
        handles.push_back ({ true, 1 });
    return handles;
}

// May return null when the chosen attachment was not made, which callers test for.
FloatAttachment* SidechainPanel::attachmentOf (Handle handle) const
{
    auto& s = parameters.sidechain;
    // A linked channel 1 is drawn, and dragged, through channel 0's value.
    const auto linked = handle.lowPass ? s.lowPassFrequency.linked.isOn() : s.highPassFrequency.linked.isOn();
    const auto c = linked ? size_t (0) : (size_t) juce::jlimit (0, 1, handle.channel);
    return handle.lowPass ? lowPassFrequencies[c].get() : highPassFrequencies[c].get();
}

// Puts the handle on the channel's combined curve at its cutoff, so the height is computed and
// never set by the user. Without an attachment it sits at the left edge of the axis.
juce::Point<float> SidechainPanel::getHandlePosition (Handle handle) const
{
    const auto* attachment = attachmentOf (handle);
    const auto frequency = attachment != nullptr ? attachment->getValue() : minimumFrequency;
    const auto db = (float) responseDb (handle.channel, frequency);
    return { (float) plotArea.getX() + viewport.xToPixel (frequency), (float) plotArea.getY() + viewport.yToPixel (db) };
}

void SidechainPanel::mouseDown (juce::MouseEvent const& event)
{
    if (!open || event.eventComponent != this || !event.mods.isLeftButtonDown())
        return;

    const auto position = event.position;
    std::optional<Handle> nearest;
    // The grab distance is twice the drawn radius, so a press up to 10 pixels from a handle's
    // centre takes it. It then shrinks to the best distance found, and on a tie the later handle
    // wins.
    auto nearestDistance = 2.0f * handleRadius;
    for (const auto& handle : getHandles())
    {
        const auto distance = getHandlePosition (handle).getDistanceFrom (position);
        if (distance <= nearestDistance)
        {
            nearest = handle;
            nearestDistance = distance;
        }
    }

    if (!nearest)
        return;

    // Set before any value changes, so that the attachments' callback sees a drag and skips the
    // controls.
    dragged = nearest;
    auto* attachment = attachmentOf (*nearest);
    drag.begin (DragMode::moveKnot, { attachment }, attachment != nullptr ? attachment->getValue() : 0.0f);
}

void SidechainPanel::mouseDrag (juce::MouseEvent const& event)
{
    if (!dragged || !drag.isEditing() || event.eventComponent != this)
        return;

    // Only the horizontal position counts; the handle finds its height from the curve. The plot's
    // left edge is subtracted because the viewport starts there.
    if (auto* attachment = attachmentOf (*dragged))
        attachment->setValueFromGui (viewport.pixelToX (event.position.x - (float) plotArea.getX()));
}

void SidechainPanel::mouseUp (juce::MouseEvent const& event)
{
    if (event.eventComponent != this)
        return;

    // `dragged` is cleared after the edit ends, so later changes go through the full update again.
    drag.end();
    dragged.reset();
    rebuildPaths();
}

void SidechainPanel::paint (juce::Graphics& g)
{
    if (!open)
        return;

    g.fillAll (juce::Colours::black);

    // Decades and the 0, -3 and -24 dB lines.
    g.setColour (juce::Colours::white.withAlpha (0.15f));
    for (auto frequency : { 10.0f, 100.0f, 1000.0f, 10000.0f })
        g.drawVerticalLine (plotArea.getX() + juce::roundToInt (viewport.xToPixel (frequency)), (float) plotArea.getY(), (float) plotArea.getBottom());
    for (auto db : { 0.0f, -3.0f, -24.0f })
        g.drawHorizontalLine (plotArea.getY() + juce::roundToInt (viewport.yToPixel (db)), (float) plotArea.getX(), (float) plotArea.getRight());

    g.setColour (juce::Colours::white.withAlpha (0.5f));
    g.setFont (11.0f);
    for (auto [frequency, text] : { std::pair{ 100.0f, "100" }, std::pair{ 1000.0f, "1k" }, std::pair{ 10000.0f, "10k" } })
        g.drawText (text, plotArea.getX() + juce::roundToInt (viewport.xToPixel (frequency)) + 2, plotArea.getBottom() - 14, 30, 12, juce::Justification::left);
    for (auto db : { 0.0f, -24.0f })
        g.drawText (juce::String ((int) db) + " dB", plotArea.getX() + 2, plotArea.getY() + juce::roundToInt (viewport.yToPixel (db)) + 1, 50, 12, juce::Justification::left);

    // Channel labels by the slope boxes.
    g.setColour (juce::Colours::white.withAlpha (0.7f));
    const auto linked = allLinked();
    g.drawText (linked ? "" : "Ch 1", 2, highPassSlopeBoxes[0]->getY(), 28, controlHeight, juce::Justification::centredLeft);
    // Either box is enough, as both share the row the label stands beside.
    if (highPassSlopeBoxes[1]->isVisible() || lowPassSlopeBoxes[1]->isVisible())
        g.drawText ("Ch 2", 2, highPassSlopeBoxes[1]->getY(), 28, controlHeight, juce::Justification::centredLeft);

    const std::array<juce::Colour, 2> colours{ juce::Colour (0xff5f9ea0), juce::Colour (0xffff7f50) };
    g.saveState();
    // Keeps steep curves and handles near an edge from being drawn over the controls. The saved
    // state undoes the clip afterwards.
    g.reduceClipRegion (plotArea);
    // Counts down so that channel 0's curve lies over channel 1's where they cross.
    for (int c = 1; c >= 0; --c)
    {
        g.setColour (colours[(size_t) c]);
        g.strokePath (responsePaths[(size_t) c], juce::PathStrokeType (1.5f));
    }

    for (const auto& handle : getHandles())
    {
        const auto centre = getHandlePosition (handle);
        const auto circle = juce::Rectangle<float> (2.0f * handleRadius, 2.0f * handleRadius).withCentre (centre);
        g.setColour (colours[(size_t) handle.channel]);
        g.fillEllipse (circle);
        g.setColour (juce::Colours::white);
        g.drawEllipse (circle, 1.0f);
    }
    g.restoreState();
}
