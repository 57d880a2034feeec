/*
 * Builds the plug-in window around one child, the content, which keeps a fixed logical size and is
 * scaled by a transform. The constructor collects references into the processor in a WindowModel,
 * binds the widgets to parameter IDs taken from it, and stacks the panels over the graph. A size
 * change, from the host, a drag or the size menu, ends in resized(), which derives the scale from
 * the width, stores it in the model and lays the content out again. Right clicks inside the
 * content reach mouseDown() through a listener and may open the size menu.
 */
#include "PluginEditor.h"

#include "ParameterBinding.h"
#include "PluginProcessor.h"

#include <BinaryData.h>

namespace
{
// Given to both the gain meter and the history view, so that the two show gain over the same
// range.
constexpr float gainMeterRange = 36.0f;

// The one place where the window looks into its processor.
WindowModel makeWindowModel (VelmoraAudioProcessor& processor)
{
    // The values are matched to WindowModel's members by position, so the order here has to follow
    // the order there. The sample rate goes in as a function because the host may change it while
    // the window is open. The lambdas hold the processor by reference, so the model must not
    // outlive it.
    return { *processor.parameters.apvts, processor.parameters, processor.editorScale, processor.meterSource, processor.lookAndFeel, processor.historyShown, processor.historySeconds, [&processor]
             { return processor.getSampleRate(); },
             processor.compareSlots,
             processor.stateHistory,
             processor.currentPreset,
             [&processor] (juce::XmlElement const& state, juce::String const& name)
             {
                 // A preset loaded from the window is one step to undo.
                 const StateHistory::ScopedChange change (processor.stateHistory, "Load preset");
                 // The change object lives until this lambda returns, so the whole load falls
                 // inside its scope.
                 processor.applyPreset (state, name);
             },
             [&processor]
             {
                 // The same chunk that the host gets when it saves a session;
                 // PresetPanel::saveFile turns it back into XML to put the preset's name in.
                 juce::MemoryBlock chunk;
                 processor.getStateInformation (chunk);
                 return chunk;
             } };
}

// Set for off-screen pictures and tests; message thread only.
std::optional<juce::Rectangle<int>> displayAreaOverride;

// A linkable control has one control per channel, at index 0 and 1; both get the suffix.
void setSuffix (LinkableControl<AttachedSlider>& column, juce::String const& suffix)
{
    for (int i = 0; i < 2; ++i)
        column.getControl (i)->setTextValueSuffix (suffix);
}
} // namespace

// Members are initialised in the order the header declares them, whatever the order written here:
// the model first, since the others read it, and the graph before the history, sidechain, compare
// and preset parts, which take a reference to it. Moving a declaration in the header can therefore
// hand out something not yet built. The spline parameters are dereferenced here, so they must
// exist; an absent single parameter merely gives an empty ID.
VelmoraAudioProcessorEditor::VelmoraAudioProcessorEditor (VelmoraAudioProcessor& p)
    : juce::AudioProcessorEditor (p)
    , model (makeWindowModel (p))
    , content (*this)
    , splineEditor (*model.parameters.spline, model.tree, nullptr)
    , knotEditor (*model.parameters.spline, model.tree, idOf (model.parameters.midSide))
    , gammaEnvEditor (model.tree, model.parameters.gammaEnv, idOf (model.parameters.midSide))
    , gainVuMeter ({ &model.meters.gains[0], &model.meters.gains[1] }, gainMeterRange)
    , historyView (model.meters, model.sampleRate, splineEditor, model.parameters.spline->rangeY, gainMeterRange)
    , sidechainPanel (model.tree, model.parameters, model.sampleRate, splineEditor)
    , compareBar (model.compareSlots, model.stateHistory, splineEditor)
    , presetPanel (model.tree, model.preset, model.applyPreset, model.saveState, splineEditor)
    , midSideButton (content, model.tree, idOf (model.parameters.midSide), {})
    , topologyComboBox (content, model.tree, idOf (model.parameters.topology), choicesOf (model.parameters.topology))
    , oversamplingComboBox (content, model.tree, idOf (model.parameters.oversampling.order), choicesOf (model.parameters.oversampling.order))
    , linearPhaseButton (content, model.tree, idOf (model.parameters.oversampling.linearPhase), {})
    , stereoLinkSlider (content, model.tree, idOf (model.parameters.stereoLink), juce::Slider::RotaryHorizontalVerticalDrag)
    , smoothingTimeSlider (content, model.tree, idOf (model.parameters.smoothingTime), juce::Slider::RotaryHorizontalVerticalDrag)
    , inputGain (model.tree, "Input Gain", idOf (model.parameters.inputGain.linked), idOf (model.parameters.inputGain, 0), idOf (model.parameters.inputGain, 1), true)
    , outputGain (model.tree, "Output Gain", idOf (model.parameters.outputGain.linked), idOf (model.parameters.outputGain, 0), idOf (model.parameters.outputGain, 1), true)
    , wet (model.tree, "Wet", idOf (model.parameters.wet.linked), idOf (model.parameters.wet, 0), idOf (model.parameters.wet, 1), true)
    , inputGainChannelLabels (model.tree, idOf (model.parameters.midSide), true)
    , outputGainChannelLabels (model.tree, idOf (model.parameters.midSide), true)
{
    // The process-wide default belongs to whichever instance was built last; this window keeps
    // its own processor's style even when that other instance goes.
    setLookAndFeel (&model.lookAndFeel);

    topologyLabel.setText ("Topology", juce::dontSendNotification);
    oversamplingLabel.setText ("Oversampling", juce::dontSendNotification);
    stereoLinkLabel.setText ("Stereo Link", juce::dontSendNotification);
    smoothingTimeLabel.setText ("Smoothing Time", juce::dontSendNotification);

    tableLineColour = juce::Colours::white;
    tableBackgroundColour = juce::Colours::black.withAlpha (0.6f);
    // The image cache hands out the same decoded picture for the same data, so several open
    // windows need not each decode it.
    backgroundImage = juce::ImageCache::getFromMemory (BinaryData::background_png, BinaryData::background_pngSize);

    // The graph fills itself with opaque black: nothing beneath it needs painting.
    splineEditor.setOpaque (true);

    // JUCE puts a child added later in front of the earlier ones, so the order of these calls down
    // to the compare bar is the stacking order. The graph comes first and the overlays follow it.
    // The list's type is spelled out because the pointers are of different classes.
    for (auto* child : std::initializer_list<juce::Component*>{ &splineEditor, &knotEditor, &inputGain, &outputGain, &wet, &gammaEnvEditor, &gainVuMeter, &topologyLabel, &stereoLinkLabel, &oversamplingLabel, &inputGainChannelLabels, &outputGainChannelLabels, &smoothingTimeLabel, &webAddressField })
        content.addAndMakeVisible (child);

    // Over the graph, which it leaves every click but its controls'.
    content.addAndMakeVisible (historyView);
    // The saved settings are restored while the callback below is still unset, so restoring them
    // cannot write anything back to the model.
    historyView.setSeconds (model.historySeconds.load());
    historyView.setShown (model.historyShown.load());
    historyView.onSettingsChange = [this]
    {
        // Both settings are written whichever of them changed; the next window reads them from
        // here.
        model.historyShown = historyView.isShown();
        model.historySeconds = historyView.getHistory().getSeconds();
    };

    // Over the graph and the history; closed it takes no clicks but its switch's.
    content.addAndMakeVisible (sidechainPanel);
    // Over both, its switch in the graph's bottom left corner; closed, likewise.
    content.addAndMakeVisible (presetPanel);

    // Over both, in the open preset panel's top row: over the graph it would hide the
    // pointer's readout or the preset switch.
    content.addChildComponent (compareBar);
    compareBar.followsPointer = false;
    // These two functions ask the panels for their state at the moment of the call, so no copy of
    // it can go stale. The bar still has to be told when to ask, hence the updateControls() calls
    // below.
    compareBar.isCovered = [this]
    { return sidechainPanel.isOpen(); };
    compareBar.isPinned = [this]
    { return presetPanel.isOpen(); };
    presetPanel.onOpenChange = [this]
    {
        // Placed first, so that the bar already sits in its new row when its controls are
        // refreshed.
        layOutCompareBar();
        compareBar.updateControls();
    };
    // The panel reports a change of state and not its first state, so the bar needs this first
    // call.
    compareBar.updateControls();
    // A click on the background takes the keys, for undo and redo.
    setWantsKeyboardFocus (true);

    splineEditor.xUnit = "dB";
    splineEditor.yUnit = "dB";
    attachAndInitializeSplineEditors (splineEditor, knotEditor, 3);

    midSideButton->setButtonText ("Mid Side");
    for (auto* label : { &topologyLabel, &stereoLinkLabel, &oversamplingLabel, &smoothingTimeLabel })
        label->setJustificationType (juce::Justification::centred);
    smoothingTimeSlider->setTextValueSuffix ("ms");
    // The graph is given the addresses of the two channels' levels rather than values, so it can
    // read the current ones later.
    splineEditor.levels = { &model.meters.levels[0], &model.meters.levels[1] };
    linearPhaseButton->setButtonText ("Linear Phase");
    stereoLinkSlider->setTextValueSuffix ("%");

    // Has to come before the table settings below, which take copies of the colour; a later change
    // would not reach them.
    tableLineColour = model.lookAndFeel.textColour.darker (1.0f);
    gainVuMeter.backgroundColour = tableBackgroundColour;
    const LinkableControlTable table{ tableBackgroundColour, tableLineColour, true, 8.0f };
    gammaEnvEditor.setTableSettings (table);
    knotEditor.setTableSettings (table);
    // Each of these parts has table settings of its own. Only the two colours are replaced, and
    // the rest of the settings stay as the part made them.
    for (auto* settings : { &inputGain.tableSettings, &outputGain.tableSettings, &wet.tableSettings, &inputGainChannelLabels.tableSettings, &outputGainChannelLabels.tableSettings })
    {
        settings->backgroundColour = tableBackgroundColour;
        settings->lineColour = tableLineColour;
    }

    setSuffix (inputGain, "dB");
    setSuffix (outputGain, "dB");

    // A JUCE text editor gives text the font and colour in force when the text is inserted, so
    // both are set before setText() below.
    webAddressField.setFont (juce::Font (11.2f, juce::Font::bold));
    webAddressField.setJustification (juce::Justification::centred);
    webAddressField.setReadOnly (true);
    webAddressField.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::white);
    webAddressField.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    webAddressField.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    webAddressField.setColour (juce::TextEditor::textColourId, juce::Colours::white.withAlpha (0.2f));
    webAddressField.setColour (juce::TextEditor::highlightedTextColourId, juce::Colours::white);
    webAddressField.setColour (juce::TextEditor::highlightColourId, juce::Colours::black);
    webAddressField.setText (juce::String ("Velmora ") + JucePlugin_VersionString, false);
    webAddressField.setJustification (juce::Justification::left);

    // The content's own bounds are set once and stay 708 x 772; from here on only its transform
    // changes. This must come before the first resize, because layOutContent() reads the content's
    // height.
    content.setBounds (0, 0, logicalWidth, logicalHeight);
    addAndMakeVisible (content);
    // Right clicks on the labels, captions and panels reach mouseDown too.
    content.addMouseListener (this, true);

    // The limits below already resize the window; the saved size is read before they do.
    const auto savedScale = juce::jlimit (minimumScale, maximumScale, model.scale.load());
    setResizable (true, true);
    updateSizeLimits();
    // resized() takes the scale from the width alone, so the height has to follow it when the user
    // drags an edge or corner. Without the fixed ratio the content would be cut off below or leave
    // a black strip.
    if (auto* sizeLimits = getConstrainer())
        sizeLimits->setFixedAspectRatio ((double) logicalWidth / (double) logicalHeight);
    // Last, because the limits set above may already have sent the window through resized(), which
    // overwrites the scale in the model.
    setUserScale (savedScale);
}

// The tighter of the two directions decides. An area of 1920 x 1040 gives 1920 / 708 = 2.71 and
// 1040 / 772 = 1.35, so the result is about 1.35. An area of 800 x 500 gives 0.65, which is raised
// to 0.75. The result never falls below minimumScale, and setUserScale() relies on that for a
// valid clamping range.
float VelmoraAudioProcessorEditor::getLargestScale() const
{
    // An override wins over the real display, which is then not asked for at all.
    std::optional<juce::Rectangle<int>> area = displayAreaOverride;

    // Without a display (a tool that writes the plug-in's description, say) nothing limits it.
    if (!area.has_value())
        if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (getScreenBounds()))
            area = display->userArea;

    if (!area.has_value())
        return maximumScale;

    const auto fitting = juce::jmin ((float) area->getWidth() / (float) logicalWidth, (float) area->getHeight() / (float) logicalHeight);
    // A display smaller than the smallest size still gets the smallest.
    return juce::jlimit (minimumScale, maximumScale, fitting);
}

// The area is shared by all windows in the process. Setting it does not touch the resize limits of
// windows already open: those are renewed at the next parentHierarchyChanged(). setUserScale() and
// the size menu ask for the largest scale afresh and so follow it at once.
void VelmoraAudioProcessorEditor::setDisplayAreaOverride (std::optional<juce::Rectangle<int>> area)
{
    displayAreaOverride = area;
}

void VelmoraAudioProcessorEditor::updateSizeLimits()
{
    // Rounded down, so that the largest size fits.
    const auto largest = getLargestScale();
    // The smallest size is 531 x 579 and the largest possible 1416 x 1544. With a largest scale of
    // 1.347 the width comes to 953.8 and is cut to 953.
    setResizeLimits (juce::roundToInt (logicalWidth * minimumScale), juce::roundToInt (logicalHeight * minimumScale), (int) ((float) logicalWidth * largest), (int) ((float) logicalHeight * largest));
}

void VelmoraAudioProcessorEditor::parentHierarchyChanged()
{
    // On screen, or into a host's window, the display may differ from the one it was made for.
    updateSizeLimits();
}

VelmoraAudioProcessorEditor::~VelmoraAudioProcessorEditor()
{
    // The style belongs to the processor, not to the window. JUCE wants a component to let go of
    // its look and feel before either of them is destroyed.
    setLookAndFeel (nullptr);
}

void VelmoraAudioProcessorEditor::paint (juce::Graphics& g)
{
    // Only the strip that rounding may leave beside the scaled content shows.
    g.fillAll (juce::Colours::black);
}

// Called by Content::paint, so coordinates are logical and the context already carries the
// window's scale. The steps go from back to front: picture, translucent panel, outlines, frame of
// the graph. JUCE paints the controls after this, on top.
void VelmoraAudioProcessorEditor::paintContent (juce::Graphics& g)
{
    // Stretching the picture costs several milliseconds per paint, so it is stretched once per
    // pixel size of the window and then copied.
    const auto pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    // The factor combines the window's scale with that of the display. At 150 % on a display with
    // factor 2 it is 3, and the picture is made at 2124 x 2316 pixels.
    const auto pixelWidth = juce::roundToInt ((float) content.getWidth() * pixelScale);
    const auto pixelHeight = juce::roundToInt ((float) content.getHeight() * pixelScale);

    // A size of zero would make no valid image. Otherwise the picture is made anew only when the
    // pixel size differs from the kept one, so moving the window to a display with another factor
    // also renews it.
    if (pixelWidth > 0 && pixelHeight > 0 && (stretchedBackground.getWidth() != pixelWidth || stretchedBackground.getHeight() != pixelHeight))
    {
        // The image need not be cleared first, because the stretched picture covers the whole of
        // it.
        stretchedBackground = juce::Image (juce::Image::RGB, pixelWidth, pixelHeight, false, juce::SoftwareImageType());
        juce::Graphics stretch (stretchedBackground);
        stretch.drawImage (backgroundImage, stretchedBackground.getBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
    }

    // Scales the pixels back to logical units. In the example with factor 3 this is 708 / 2124 =
    // 1/3, which the context's own factor cancels, so the pixels are copied one to one.
    if (stretchedBackground.isValid())
        g.drawImageTransformed (stretchedBackground, juce::AffineTransform::scale ((float) content.getWidth() / (float) pixelWidth, (float) content.getHeight() / (float) pixelHeight));

    g.setColour (tableBackgroundColour);
    g.fillRect (juce::Rectangle<float> (563.2f, 8.0f, 128.0f, 320.0f));

    // The outlines share their top edge; their bottoms split the panel into its groups.
    g.setColour (tableLineColour);
    // From the top edge at 8 the bottoms fall at 68, 104, 168, 232 and 328, the last being the
    // lower edge of the filled panel. They have to be kept in step with the rows of the grid in
    // layOutContent().
    for (auto h : { 60.0f, 96.0f, 160.0f, 224.0f, 320.0f })
        g.drawRect (juce::Rectangle<float> (563.0f, 8.0f, 128.0f, h), 1.0f);

    // The frame lies one pixel outside the graph, at 8, 8 with 457 x 457 pixels, since the opaque
    // graph would paint over anything drawn within its bounds.
    const auto graph = splineEditor.getBounds();
    g.drawRect (juce::Rectangle<int> (graph.getX() - 1, graph.getY() - 1, juce::jmax (0, graph.getWidth() + 2), juce::jmax (0, graph.getHeight() + 2)), 1);
}

void VelmoraAudioProcessorEditor::resized()
{
    // A width of 1062 gives 1.5. The scale comes from the size the window really got, so it stays
    // right when the host or the limits chose another size than the one asked for.
    userScale = juce::jlimit (minimumScale, maximumScale, (float) getWidth() / (float) logicalWidth);
    model.scale = userScale;
    content.setTransform (juce::AffineTransform::scale (userScale));
    layOutContent();
}

// Runs at each layout and whenever the preset panel opens or closes. The row area is in the
// panel's own coordinates, so the panel's position is added to reach those of the content, the
// bar's parent.
void VelmoraAudioProcessorEditor::layOutCompareBar()
{
    // In the open preset panel's top row; elsewhere in the graph's bottom right corner, for
    // pictures and tests that show it on its own.
    if (presetPanel.isOpen())
        compareBar.setBounds (presetPanel.getButtonRowArea() + presetPanel.getPosition());
    else
        compareBar.setBounds (splineEditor.getRight() - 2 - CompareBar::preferredWidth, splineEditor.getBottom() - 2 - CompareBar::preferredHeight, CompareBar::preferredWidth, CompareBar::preferredHeight);
}

void VelmoraAudioProcessorEditor::layOutContent()
{
    // One pixel inside the frame drawn by paintContent(). The three overlays take the same bounds,
    // so positions inside them are also positions in the graph.
    splineEditor.setBounds (9, 9, 455, 455);
    historyView.setBounds (splineEditor.getBounds());
    sidechainPanel.setBounds (splineEditor.getBounds());
    presetPanel.setBounds (splineEditor.getBounds());
    // After the preset panel has its bounds: the panel works out the bar's row in its own
    // resized().
    layOutCompareBar();
    gainVuMeter.setBounds (473, 8, 71, 457);
    knotEditor.setBounds (8, 473, 538, 128);
    gammaEnvEditor.setBounds (8, 609, 580, 128);
    // Starts at 586, two pixels left of the envelope panel's right edge at 588, so that the two
    // tables overlap there instead of leaving a gap.
    wet.setBounds (gammaEnvEditor.getRight() - 2, 609, 113, 128);
    inputGainChannelLabels.setBounds (552, 337, 40, 128);
    inputGain.setBounds (591, 337, 108, 128);
    outputGainChannelLabels.setBounds (552, 473, 40, 128);
    outputGain.setBounds (591, 473, 108, 128);
    webAddressField.setBounds (8, (int) ((float) content.getHeight() - 14.4f), 128, 12);

    using Track = juce::Grid::TrackInfo;
    using Item = juce::GridItem;
    // One column of ten rows of 32 pixels, which exactly fills the height of 320 given to
    // performLayout() below.
    juce::Grid grid;
    grid.templateColumns = { Track (juce::Grid::Fr (1)) };
    for (int row = 0; row < 10; ++row)
        grid.templateRows.add (Track (juce::Grid::Px (32)));
    grid.justifyContent = juce::Grid::JustifyContent::center;
    grid.alignContent = juce::Grid::AlignContent::center;

    const auto centre = Item::JustifySelf::center;
    // The items fill the rows in this order, so a new item needs a row of its own above. Starting
    // at y = 6, the groups end at 70, 102, 166, 230 and 326, each within two pixels of an outline
    // in paintContent(). Labels and the controls they name are in neighbouring rows.
    grid.items = {
        Item (topologyLabel),
        Item (*topologyComboBox).withWidth (96).withHeight (24).withAlignSelf (Item::AlignSelf::start).withJustifySelf (centre),
        Item (*midSideButton).withWidth (96).withHeight (32).withAlignSelf (Item::AlignSelf::center).withJustifySelf (centre),
        Item (stereoLinkLabel).withAlignSelf (Item::AlignSelf::start).withJustifySelf (centre),
        Item (*stereoLinkSlider).withWidth (108).withHeight (32).withAlignSelf (Item::AlignSelf::center).withJustifySelf (centre),
        Item (smoothingTimeLabel).withAlignSelf (Item::AlignSelf::start).withJustifySelf (centre),
        Item (*smoothingTimeSlider).withWidth (108).withHeight (32).withAlignSelf (Item::AlignSelf::start).withJustifySelf (centre),
        Item (oversamplingLabel).withAlignSelf (Item::AlignSelf::start),
        Item (*oversamplingComboBox).withWidth (60).withHeight (24).withAlignSelf (Item::AlignSelf::start).withJustifySelf (centre),
        Item (*linearPhaseButton).withWidth (104).withHeight (32).withAlignSelf (Item::AlignSelf::start).withJustifySelf (centre),
    };
    grid.performLayout (juce::Rectangle<int> (566, 6, 120, 320));

    const auto graph = splineEditor.getBounds();
    // Spans the graph and the knot panel below it: as wide as the wider of the two, 538, and from
    // the graph's top at 9 to the knot panel's bottom at 601, so 592 high.
    splineEditor.knotOverlayArea = { graph.getX(), graph.getY(), juce::jmax (graph.getWidth(), knotEditor.getWidth()), knotEditor.getBottom() - graph.getY() };
}

// Sets the size and nothing else; resized() then derives the scale from it and stores it. A scale
// of 1.25 gives 885 x 965. A request beyond the display is reduced to the largest scale that fits.
void VelmoraAudioProcessorEditor::setUserScale (float scale)
{
    scale = juce::jlimit (minimumScale, getLargestScale(), scale);
    setSize (juce::roundToInt (logicalWidth * scale), juce::roundToInt (logicalHeight * scale));
}

// The values double as menu item IDs, so they have to be above 0, which JUCE returns for a menu
// closed without a choice.
juce::Array<int> VelmoraAudioProcessorEditor::getScaleMenuPercentages()
{
    return { 75, 100, 125, 150, 200 };
}

// An item is ticked when it equals the current scale rounded to a whole percentage, so a window
// dragged to 110 % shows no tick. The half percent of tolerance keeps a size selectable when the
// largest scale falls just short of it: at 149.6 %, 150 is still offered, and setUserScale() then
// clamps it.
juce::PopupMenu VelmoraAudioProcessorEditor::createScaleMenu() const
{
    juce::PopupMenu menu;
    // The menu's window is not inside this one, so it would take JUCE's default style, which
    // belongs to whichever instance was built last.
    menu.setLookAndFeel (&getLookAndFeel());
    menu.addSectionHeader ("Window size");
    const auto current = juce::roundToInt (userScale * 100.0f);
    const auto largest = getLargestScale();
    for (auto percent : getScaleMenuPercentages())
        menu.addItem (percent, juce::String (percent) + " %", (float) percent <= largest * 100.0f + 0.5f, percent == current);
    return menu;
}

void VelmoraAudioProcessorEditor::showScaleMenu()
{
    // The menu answers later, when the host may already have closed the window; the safe pointer
    // is null by then.
    juce::Component::SafePointer<VelmoraAudioProcessorEditor> editor (this);
    createScaleMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&content).withMousePosition(),
                                     [editor] (int percent)
                                     {
                                         if (editor != nullptr && percent > 0)
                                             editor->setUserScale ((float) percent / 100.0f);
                                     });
}

// The bar is asked directly, so the keys work without it having the focus. The result tells JUCE
// whether the key was used; an unused one is offered further up.
bool VelmoraAudioProcessorEditor::keyPressed (juce::KeyPress const& key)
{
    return compareBar.handleKey (key);
}

// Climbs from the component hit towards the content, because the hit is often on an inner part: a
// click in a slider's text box starts at the box and finds the slider one or more steps up. The
// climb ends at the content or the window, and a null component gives false.
bool VelmoraAudioProcessorEditor::takesRightClicks (juce::Component const* component) const
{
    for (; component != nullptr && component != &content && component != this; component = component->getParentComponent())
        if (dynamic_cast<juce::Slider const*> (component) != nullptr || dynamic_cast<juce::Button const*> (component) != nullptr
            || dynamic_cast<juce::TextEditor const*> (component) != nullptr || dynamic_cast<SplineEditor const*> (component) != nullptr
            || dynamic_cast<GainVuMeter const*> (component) != nullptr)
            return true;

    return false;
}

// Clicks come from anywhere in the content through the listener, so the component really hit is
// event.originalComponent. The popup test also covers a Ctrl click on macOS.
void VelmoraAudioProcessorEditor::mouseDown (juce::MouseEvent const& event)
{
    if (event.mods.isPopupMenu() && !takesRightClicks (event.originalComponent))
        showScaleMenu();
}
