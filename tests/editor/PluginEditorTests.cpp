#include "../source/support/ExpectedJuceAssertions.h"
#include "../source/support/MessageThread.h"
#include "PluginProcessor.h"
#include "editor/PluginEditor.h"
#include "support/NumberBox.h"
#include "support/OnScreen.h"
#include "support/RepaintWatch.h"
#include "support/Snapshot.h"

#include "ParameterIds.h"
#include "PlainValues.h"
#include "ProcessorState.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

namespace ids = testsupport::ids;

namespace
{

using Rect = juce::Rectangle<int>;

/** Every descendant of `root` that is a T and passes `matches`, in child order. */
template <class T>
std::vector<T*> findAll (juce::Component& root, std::function<bool (T&)> const& matches = {})
{
    std::vector<T*> found;
    // A std::function, because the lambda has to call itself by name. It captures itself by
    // reference, which holds as it is not used after this function returns.
    std::function<void (juce::Component&)> visit = [&] (juce::Component& component)
    {
        for (auto* child : component.getChildren())
        {
            // An empty `matches` accepts any component of the type; calling it while empty would
            // throw, hence the test first.
            if (auto* typed = dynamic_cast<T*> (child); typed != nullptr && (!matches || matches (*typed)))
                found.push_back (typed);
            // Goes into matching components too, so a T inside another T is found. The root itself
            // is not tested, only what lies below it.
            visit (*child);
        }
    };
    visit (root);
    return found;
}

// Throws on no match as well as on several, so a caller gets a valid reference and a search that
// is no longer unique fails the test instead of picking some widget.
template <class T>
T& findOne (juce::Component& root, std::function<bool (T&)> const& matches)
{
    const auto found = findAll<T> (root, matches);
    if (found.size() != 1)
        throw std::runtime_error ("expected exactly one match, found " + std::to_string (found.size()));
    return *found.front();
}

// A slider shows its value in a juce::Label of its own, so labels whose parent is a slider are
// left out; their text could equal a caption.
juce::Label& labelWithText (juce::Component& root, juce::String const& text)
{
    return findOne<juce::Label> (root, [&] (juce::Label& label)
                                 { return label.getText() == text && dynamic_cast<juce::Slider*> (label.getParentComponent()) == nullptr; });
}

/** The column whose caption reads `caption`. */
LinkableControl<AttachedSlider>& columnWithCaption (juce::Component& root, juce::String const& caption)
{
    return findOne<LinkableControl<AttachedSlider>> (root, [&] (LinkableControl<AttachedSlider>& column)
                                                     { return column.getLabel().getText() == caption; });
}

/** One of the two rotary sliders of the right-hand column, told apart by their suffixes. */
juce::Slider& globalSlider (juce::Component& content, juce::String const& suffix)
{
    // The parent test leaves out sliders nested inside a panel or a gain column, which could use
    // the same suffix.
    return findOne<juce::Slider> (content, [&] (juce::Slider& s)
                                  { return s.getTextValueSuffix() == suffix && s.getParentComponent() == &content; });
}

/** Bounds in the coordinates of the editor's logical area. */
Rect boundsInContent (VelmoraAudioProcessorEditor& editor, juce::Component& component)
{
    // getBounds() is relative to the component's parent, so the parent has to be the source of the
    // conversion, not the component.
    return editor.getContent().getLocalArea (component.getParentComponent(), component.getBounds());
}

/** The desktop window, other than `except`, that is a popup menu; null when none is open. */
juce::Component* findOpenMenu()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* component = desktop.getComponent (i); component != nullptr && component->getName() == "menu")
            return component;
    return nullptr;
}

/** A right click at a point of `target` (its centre by default), through the window's peer, as
    the display sends it. */
void rightClick (VelmoraAudioProcessorEditor& editor, juce::Component& target, std::optional<juce::Point<int>> at = {})
{
    auto* peer = editor.getPeer();
    ASSERT_NE (peer, nullptr);
    const auto position = editor.getLocalPoint (&target, at.value_or (target.getLocalBounds().getCentre())).toFloat();
    const auto time = juce::Time::currentTimeMillis();
    using Source = juce::MouseInputSource;
    peer->handleMouseEvent (Source::InputSourceType::mouse, position, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier), Source::defaultPressure, Source::defaultOrientation, time);
    peer->handleMouseEvent (Source::InputSourceType::mouse, position, juce::ModifierKeys(), Source::defaultPressure, Source::defaultOrientation, time + 20);
}

class PluginEditorTest : public ::testing::Test
{
protected:
    // Sizes beyond the test display's are asked for below; the tests of the limit set their own.
    PluginEditorTest() { VelmoraAudioProcessorEditor::setDisplayAreaOverride (juce::Rectangle<int> (0, 0, 4000, 4000)); }
    ~PluginEditorTest() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        VelmoraAudioProcessorEditor::setDisplayAreaOverride (std::nullopt);
    }

    std::unique_ptr<VelmoraAudioProcessorEditor> openEditor (VelmoraAudioProcessor& p)
    {
        // createEditor() hands over a raw pointer that the caller owns; the unique_ptr takes it
        // from here. If the cast fails, the expectation reports it and the result is null.
        auto* editor = dynamic_cast<VelmoraAudioProcessorEditor*> (p.createEditor());
        EXPECT_NE (editor, nullptr);
        return std::unique_ptr<VelmoraAudioProcessorEditor> (editor);
    }

    void setPlain (juce::String const& id, float value) { testsupport::setPlain (processor, id, value); }

    VelmoraAudioProcessor processor;
};

} // namespace

TEST_F (PluginEditorTest, opensAt708By772WithEveryComponentInItsPlace)
{
    ASSERT_TRUE (processor.hasEditor());
    const auto editor = openEditor (processor);
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 708);
    EXPECT_EQ (editor->getHeight(), 772);

    auto& content = editor->getContent();
    auto& gammaEnv = findOne<GammaEnvEditor> (content, {});
    const auto channelLabels = findAll<ChannelLabels> (content, [&] (ChannelLabels& labels)
                                                       { return labels.getParentComponent() == &content; });
    // Has to stop the test on failure, because both elements are read below.
    ASSERT_EQ (channelLabels.size(), 2u);

    // The two ChannelLabels have nothing to tell them apart but their height in the window: the
    // one with the smaller y belongs beside the input gain, the other beside the output gain.
    // Panels below one another are 8 pixels apart: 337 + 128 + 8 = 473 and 473 + 128 + 8 = 609.
    const std::pair<juce::Component*, Rect> table[] = {
        { &findOne<SplineEditor> (content, {}), { 9, 9, 455, 455 } },
        { &findOne<GainVuMeter> (content, {}), { 473, 8, 71, 457 } },
        { &findOne<SplineKnotEditor> (content, {}), { 8, 473, 538, 128 } },
        { &gammaEnv, { 8, 609, 580, 128 } },
        { &columnWithCaption (content, "Wet"), { 586, 609, 113, 128 } },
        { channelLabels[0]->getY() < channelLabels[1]->getY() ? channelLabels[0] : channelLabels[1], { 552, 337, 40, 128 } },
        { &columnWithCaption (content, "Input Gain"), { 591, 337, 108, 128 } },
        { channelLabels[0]->getY() < channelLabels[1]->getY() ? channelLabels[1] : channelLabels[0], { 552, 473, 40, 128 } },
        { &columnWithCaption (content, "Output Gain"), { 591, 473, 108, 128 } },
        { &findOne<juce::TextEditor> (content, {}), { 8, 757, 128, 12 } },
    };

    for (auto& [component, expected] : table)
    {
        // Names the component and its type in a failure, as the bounds alone would not tell which
        // entry of the table is wrong.
        SCOPED_TRACE (component->getName() + " " + typeid (*component).name());
        EXPECT_EQ (boundsInContent (*editor, *component), expected);
    }
}

TEST_F (PluginEditorTest, rightHandColumnFollowsTheGridOfTenRowsOf32Pixels)
{
    const auto editor = openEditor (processor);
    auto& content = editor->getContent();

    // A combo box has no caption of its own, so it is identified by its first item. The parent
    // test excludes boxes inside panels.
    const auto combo = [&] (juce::String const& firstItem) -> juce::Component&
    { return findOne<juce::ComboBox> (content, [&] (juce::ComboBox& box)
                                      { return box.getItemText (0) == firstItem && box.getParentComponent() == &content; }); };
    const auto button = [&] (juce::String const& text) -> juce::Component&
    { return findOne<juce::ToggleButton> (content, [&] (juce::ToggleButton& b)
                                          { return b.getButtonText() == text; }); };

    // The column is 120 wide at x 566; row r starts at 6 + 32 r. Items narrower than the column
    // are centred in it; "start" puts an item at the top of its row.
    const std::pair<juce::Component*, Rect> table[] = {
        { &labelWithText (content, "Topology"), { 566, 6, 120, 32 } },
        { &combo ("Forward"), { 578, 38, 96, 24 } },
        { &button ("Mid Side"), { 578, 70, 96, 32 } },
        { &labelWithText (content, "Stereo Link"), { 566, 102, 120, 32 } },
        { &globalSlider (content, "%"), { 572, 134, 108, 32 } },
        { &labelWithText (content, "Smoothing Time"), { 566, 166, 120, 32 } },
        { &globalSlider (content, "ms"), { 572, 198, 108, 32 } },
        { &labelWithText (content, "Oversampling"), { 566, 230, 120, 32 } },
        { &combo ("1x"), { 596, 262, 60, 24 } },
        { &button ("Linear Phase"), { 574, 294, 104, 32 } },
    };

    // For example, the "Forward" box is in row 1, at y 6 + 32 = 38, and 96 wide, so x is 566 +
    // (120 - 96) / 2 = 578. The "1x" box is in row 8, at y 6 + 256 = 262, with x 566 + (120 - 60)
    // / 2 = 596.
    for (auto& [component, expected] : table)
    {
        SCOPED_TRACE (typeid (*component).name());
        EXPECT_EQ (boundsInContent (*editor, *component), expected);
    }
}

TEST_F (PluginEditorTest, opensWithKnotIndexThreeSelectedAndTheOverlaySpanningGraphAndPanel)
{
    const auto editor = openEditor (processor);
    auto& content = editor->getContent();
    auto& graph = findOne<SplineEditor> (content, {});
    auto& panel = findOne<SplineKnotEditor> (content, {});

    // The chooser tells the graph through an asynchronous change message.
    EXPECT_TRUE (testsupport::pumpMessagesUntil ([&]
                                                 { return graph.getSelectedKnot() == 3; }));
    // The index counts from 0 and the chooser's text from 1, so index 3 reads "4".
    EXPECT_EQ (panel.getCurrentKnot(), 3);
    EXPECT_EQ (panel.getKnotChooser().getText(), "4");
    // The area starts at the graph's corner (9, 9) and reaches down to the knot panel's bottom at
    // 473 + 128 = 601, which gives the height of 592. Its width is the panel's 538.
    EXPECT_EQ (graph.knotOverlayArea, Rect (9, 9, 538, 592));
    EXPECT_EQ (graph.xUnit, "dB");
    EXPECT_EQ (graph.yUnit, "dB");
    // Compares addresses, not values: the graph has to read the processor's own meter values, and
    // so depends on the processor outliving the editor.
    EXPECT_EQ (graph.levels[0], &processor.levelMeterValues[0]);
    EXPECT_EQ (graph.levels[1], &processor.levelMeterValues[1]);
}

TEST_F (PluginEditorTest, knotsShowWhileThePointerIsOverTheKnotPanelToo)
{
    const auto editor = openEditor (processor);
    auto& graph = editor->getSplineEditor();
    const auto graphOnly = [&]
    { return testsupport::snapshot (graph); };

    // The override takes the place of the real mouse position, which a test cannot rely on.
    graph.pointerOverride = juce::Point<float> (690.0f, 700.0f); // over the envelope panel
    const auto away = graphOnly();
    // Inside the knot panel, which covers x 8 to 546 and y 473 to 601, but below the graph, which
    // ends at y 464. Knots that show now do so because of the overlay area, not because the
    // pointer is on the graph.
    graph.pointerOverride = juce::Point<float> (300.0f, 540.0f); // over the knot panel
    testsupport::SnapshotOnFailure kept ("over the knot panel");
    const auto& overPanel = kept.capture (graph);

    // Knot index 3 of the default curve sits on the diagonal at -50.67 dB.
    const auto knot = graph.getKnotCoord (3, 0).roundToInt();
    // Compares the 13 by 13 = 169 pixels around the knot. More than 10 have to differ, which shows
    // that something was drawn there without fixing the knot's exact shape.
    int differing = 0;
    for (int y = knot.y - 6; y <= knot.y + 6; ++y)
        for (int x = knot.x - 6; x <= knot.x + 6; ++x)
            differing += away.getPixelAt (x, y) != overPanel.getPixelAt (x, y) ? 1 : 0;
    EXPECT_GT (differing, 10);
}

// The two factors multiply on screen, 1.5 * 2 = 3, while the editor's own width has the user's
// part alone: 708 * 1.5 = 1062.
TEST_F (PluginEditorTest, hostScaleFactorComposesWithTheUsersSize)
{
    const auto editor = openEditor (processor);
    auto& wet = columnWithCaption (editor->getContent(), "Wet");
    editor->setUserScale (1.5f);
    editor->setScaleFactor (2.0f);

    // The host scales the whole window; the user's size stays the window's own.
    EXPECT_EQ (editor->getWidth(), 1062);
    EXPECT_EQ (editor->getHeight(), 1158);
    // The conversion to global coordinates goes through both scalings, so the column's left edge
    // of 586 has to come out at 586 * 3 = 1758. Float arithmetic needs the small tolerance.
    const auto onScreen = wet.localAreaToGlobal (wet.getLocalBounds().toFloat());
    const auto expected = juce::Rectangle<float> (586.0f, 609.0f, 113.0f, 128.0f) * 3.0f;
    EXPECT_NEAR (onScreen.getX(), expected.getX(), 0.01f);
    EXPECT_NEAR (onScreen.getY(), expected.getY(), 0.01f);
    EXPECT_NEAR (onScreen.getRight(), expected.getRight(), 0.01f);
    EXPECT_NEAR (onScreen.getBottom(), expected.getBottom(), 0.01f);
}

TEST_F (PluginEditorTest, gainColumnsShowDecibelsAndWetShowsNoUnit)
{
    const auto editor = openEditor (processor);
    auto& content = editor->getContent();

    const std::pair<const char*, const char*> table[] = { { "Input Gain", "dB" }, { "Output Gain", "dB" }, { "Wet", "" } };
    for (auto [caption, suffix] : table)
    {
        SCOPED_TRACE (caption);
        auto& column = columnWithCaption (content, caption);
        // Both sliders are checked because the suffix is set on a slider, not on the column.
        EXPECT_EQ (column.getControl (0)->getTextValueSuffix(), suffix);
        EXPECT_EQ (column.getControl (1)->getTextValueSuffix(), suffix);
        EXPECT_NE (column.getLinkButton(), nullptr);
    }
}

TEST_F (PluginEditorTest, paintsTheBackgroundThePanelItsGroupOutlinesAndTheGraphOutline)
{
    const auto editor = openEditor (processor);
    testsupport::SnapshotOnFailure kept;
    const auto& image = kept.capture (*editor);

    // The background alone, as the editor stretches it.
    juce::Image background (juce::Image::ARGB, 708, 772, true, juce::SoftwareImageType());
    {
        // Drawn into a software image with the same stretch as expected of the editor, so that
        // single pixels can be compared with the snapshot.
        juce::Graphics g (background);
        g.drawImage (juce::ImageCache::getFromMemory (BinaryData::background_png, BinaryData::background_pngSize), { 0.0f, 0.0f, 708.0f, 772.0f }, juce::RectanglePlacement::stretchToFit);
    }

    // darker (1.0f) divides the colour channels by 1 + 1: white's 255 becomes 127, which is 0x7f.
    const auto line = processor.lookAndFeel.textColour.darker (1.0f);
    EXPECT_EQ (line, juce::Colour (0xff7f7f7fu));

    // Right of the grid's column and left of the panel's right edge (x 690): panel or lines only.
    // The outline bottoms fall at y 67, 103, 167, 231 and 327.
    for (auto y : { 67, 103, 167, 231, 327 })
        EXPECT_EQ (image.getPixelAt (688, y), line) << "row line at y " << y;

    // Inside the panel the background shows through black at 60 %: 40 % of it remains.
    for (auto y : { 50, 140, 300 })
    {
        // A background value of 200, for instance, has to come out near 200 * 0.4 = 80. The
        // tolerance of 2 takes up rounding in the blend.
        const auto expected = background.getPixelAt (688, y);
        const auto actual = image.getPixelAt (688, y);
        EXPECT_NEAR (actual.getRed(), expected.getRed() * 0.4f, 2.0f) << "panel at y " << y;
        EXPECT_NEAR (actual.getBlue(), expected.getBlue() * 0.4f, 2.0f) << "panel at y " << y;
    }

    // The graph's outline, one pixel outside it on each side, and the untouched background
    // beyond the panels.
    EXPECT_EQ (image.getPixelAt (8, 200), line);
    // The graph covers x and y from 9 to 9 + 455 - 1 = 463, so 8 and 464 are the first pixels
    // outside it.
    EXPECT_EQ (image.getPixelAt (464, 200), line);
    EXPECT_EQ (image.getPixelAt (200, 8), line);
    EXPECT_EQ (image.getPixelAt (200, 464), line);
    // The rightmost column ends at 586 + 113 = 699, so x 700 is already clear of it.
    EXPECT_EQ (image.getPixelAt (700, 700), background.getPixelAt (700, 700));
}

TEST_F (PluginEditorTest, aWindowOfTheOtherInstanceKeepsItsOwnStyleWhenTheLastBuiltInstanceGoes)
{
    auto other = std::make_unique<VelmoraAudioProcessor>();
    ASSERT_TRUE (testsupport::pumpMessagesUntil ([&]
                                                 { return &juce::LookAndFeel::getDefaultLookAndFeel() == &other->lookAndFeel; }));

    const auto editor = openEditor (processor);
    auto& content = editor->getContent();
    auto& slider = globalSlider (content, "%");
    EXPECT_EQ (&slider.getLookAndFeel(), &processor.lookAndFeel);

    const auto before = testsupport::snapshot (*editor);
    other.reset();

    EXPECT_EQ (&editor->getLookAndFeel(), &processor.lookAndFeel);
    EXPECT_EQ (&slider.getLookAndFeel(), &processor.lookAndFeel);

    testsupport::SnapshotOnFailure kept ("after");
    const auto& after = kept.capture (*editor);
    int differing = 0;
    for (int y = 0; y < after.getHeight(); y += 3)
        for (int x = 0; x < after.getWidth(); x += 3)
            differing += after.getPixelAt (x, y) != before.getPixelAt (x, y) ? 1 : 0;
    EXPECT_EQ (differing, 0);

    // Its size menu, a window of its own, has this window's style too.
    if (!testsupport::showOnScreen (*editor))
        GTEST_SKIP() << "no display";
    editor->showScaleMenu();
    ASSERT_TRUE (testsupport::pumpMessagesUntil ([&]
                                                 { return findOpenMenu() != nullptr; }));
    EXPECT_EQ (&findOpenMenu()->getLookAndFeel(), &processor.lookAndFeel);
    juce::PopupMenu::dismissAllActiveMenus();
}

TEST_F (PluginEditorTest, meterValuesThatTheProcessorPublishesReachTheOpenWindowAndAHiddenOneIgnoresThem)
{
    const auto editor = openEditor (processor);
    auto& meter = findOne<GainVuMeter> (editor->getContent(), {});
    auto& watch = testsupport::RepaintWatch::install (meter);
    if (!testsupport::showOnScreen (*editor))
        GTEST_SKIP() << "no display";

    const auto publish = [this] (float gain0, float gain1)
    { processor.meterSource.publish ({ { -20.0f, -25.0f }, { gain0, gain1 }, 512 }); };

    publish (-7.5f, -3.0f);
    EXPECT_TRUE (testsupport::pumpMessagesUntil ([&]
                                                 { return meter.getMinValue (0) == -7.5f && meter.getMinValue (1) == -3.0f; }));

    // The window's first paint may have shown the values before the meter's timer looked at
    // them; that look, and the repaint it asks for, come before the window is hidden.
    meter.timerCallback();

    // Hidden, the meter asks for no repaint however often its timer looks. What was asked for
    // before may still be drawn (the display's own exposures too, which a loaded machine can
    // delay past the next values), and a paint reads the values it is given; the meter takes
    // nothing in but by a paint.
    editor->setVisible (false);
    const auto requestsWhileShown = watch.requests;
    const auto paintsWhileShown = watch.paints;
    publish (-15.0f, -9.0f);
    meter.timerCallback();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    EXPECT_EQ (watch.requests, requestsWhileShown);
    EXPECT_TRUE (meter.getMinValue (0) == -7.5f || watch.paints > paintsWhileShown) << "took in " << meter.getMinValue (0) << " without a paint";

    // Shown again, it shows them, and asks for the repaint itself.
    editor->setVisible (true);
    EXPECT_TRUE (testsupport::pumpMessagesUntil ([&]
                                                 { return meter.getMinValue (0) == -15.0f && meter.getMinValue (1) == -9.0f && watch.requests > requestsWhileShown; }));
}

TEST_F (PluginEditorTest, theLargestSizeByCornerAndMenuFitsTheUsableAreaOfTheDisplay)
{
    struct Case
    {
        juce::Rectangle<int> area;
        float largest;
        juce::Array<int> offered;
    };
    const Case cases[] = {
        { { 0, 0, 4000, 4000 }, 2.0f, { 75, 100, 125, 150, 200 } },
        // The screen on which 200 % grew to 1416 x 1544.
        { { 0, 0, 1600, 1200 }, 1200.0f / 772.0f, { 75, 100, 125, 150 } },
        { { 0, 28, 1280, 996 }, 996.0f / 772.0f, { 75, 100, 125 } },
        { { 0, 0, 1920, 1080 }, 1080.0f / 772.0f, { 75, 100, 125 } },
        // Smaller than the smallest size: the smallest still.
        { { 0, 0, 500, 400 }, 0.75f, { 75 } },
    };

    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.area.toString());
        VelmoraAudioProcessorEditor::setDisplayAreaOverride (c.area);
        // Saved at 200 %, it opens as large as fits.
        processor.editorScale = 2.0f;
        const auto editor = openEditor (processor);
        EXPECT_NEAR (editor->getLargestScale(), c.largest, 1e-5f);
        if (c.largest > 0.75f)
        {
            EXPECT_LE (editor->getWidth(), c.area.getWidth());
            EXPECT_LE (editor->getHeight(), c.area.getHeight());
        }
        EXPECT_NEAR ((float) editor->getHeight(), 772.0f * c.largest, 1.0f);

        // By the corner: the constrainer stops at the area.
        auto* limits = editor->getConstrainer();
        ASSERT_NE (limits, nullptr);
        EXPECT_LE (limits->getMaximumHeight(), juce::jmax (c.area.getHeight(), 579));
        EXPECT_LE (limits->getMaximumWidth(), juce::jmax (c.area.getWidth(), 531));
        juce::Rectangle<int> dragged (0, 0, 3000, 3000);
        limits->checkBounds (dragged, editor->getBounds(), { 0, 0, 10000, 10000 }, false, false, true, true);
        EXPECT_LE (dragged.getHeight(), limits->getMaximumHeight());

        // By the menu: the sizes that do not fit are greyed, and asking for one gives the largest.
        juce::Array<int> offered;
        const auto menu = editor->createScaleMenu();
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (it.getItem().itemID > 0 && it.getItem().isEnabled)
                offered.add (it.getItem().itemID);
        EXPECT_EQ (offered, c.offered);
        editor->setUserScale (2.0f);
        EXPECT_NEAR ((float) editor->getHeight(), 772.0f * c.largest, 1.0f);
    }
}

TEST_F (PluginEditorTest, rightClickOpensTheSizeMenuAnywhereButOnControlsThatTakeTheRightButton)
{
    const auto editor = openEditor (processor);
    if (!testsupport::showOnScreen (*editor))
        GTEST_SKIP() << "no display";
    auto& content = editor->getContent();

    struct Case
    {
        const char* name;
        juce::Component* target;
        bool opens;
        std::optional<juce::Point<int>> at = {};
    };
    auto& attack = columnWithCaption (content, "Attack");
    const Case cases[] = {
        { "a label", &labelWithText (content, "Topology"), true },
        { "a column caption", &attack.getLabel(), true },
        { "the knot panel's caption", &editor->getKnotEditor().getKnotLabel(), true },
        { "channel captions", &editor->getKnotEditor().getChannelLabels(), true },
        { "a chooser", &editor->getKnotEditor().getKnotChooser(), true },
        // Below the Wet column, clear of every control.
        { "the background", &content, true, juce::Point<int> (650, 755) },
        { "a knob", &globalSlider (content, "%"), false },
        { "a column's knob", attack.getControl (0).get(), false },
        { "a switch", attack.getLinkButton()->get(), false },
        { "the graph", &editor->getSplineEditor(), false },
        { "the gain meter", &findOne<GainVuMeter> (content, {}), false },
    };

    for (auto const& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_NE (c.target, nullptr);
        EXPECT_EQ (editor->takesRightClicks (c.target), !c.opens);
        rightClick (*editor, *c.target, c.at);
        if (c.opens)
            EXPECT_TRUE (testsupport::pumpMessagesUntil ([]
                                                         { return findOpenMenu() != nullptr; }));
        else
            juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        EXPECT_EQ (findOpenMenu() != nullptr, c.opens);
        juce::PopupMenu::dismissAllActiveMenus();
        ASSERT_TRUE (testsupport::pumpMessagesUntil ([]
                                                     { return findOpenMenu() == nullptr; }));
    }
}

struct ScaleCase
{
    // The scale asked for, which may lie outside the permitted range; width and height are what
    // the window must have after it has been limited.
    float scale;
    int width, height;
};

// Takes the fixture's processor and openEditor and adds the parameter, so the cases below run
// against a fresh processor each.
class PluginEditorScaleTest : public PluginEditorTest, public ::testing::WithParamInterface<ScaleCase>
{
};

TEST_P (PluginEditorScaleTest, scalesTheLogicalLayoutAsAWhole)
{
    const auto [scale, width, height] = GetParam();
    const auto editor = openEditor (processor);
    const auto& content = editor->getContent();
    auto& graph = findOne<SplineEditor> (editor->getContent(), {});
    auto& wet = columnWithCaption (editor->getContent(), "Wet");

    editor->setUserScale (scale);

    EXPECT_EQ (editor->getWidth(), width);
    EXPECT_EQ (editor->getHeight(), height);
    // Derived from the expected width and not from the scale asked for, because the two differ
    // when the request is limited: asking for 0.5 gives 531 / 708 = 0.75.
    EXPECT_FLOAT_EQ (editor->getUserScale(), (float) width / 708.0f);
    // Positions are never recomputed: the logical bounds stay those at 100 %.
    EXPECT_EQ (graph.getBounds(), Rect (9, 9, 455, 455));
    EXPECT_EQ (content.getBounds(), Rect (0, 0, 708, 772));

    const auto scaled = editor->getLocalArea (&wet, wet.getLocalBounds());
    // Scaled edges can fall between pixels, so the expected area is rounded outwards. At 0.75 the
    // left edge is 586 * 0.75 = 439.5 and becomes 439, and the right edge is 699 * 0.75 = 524.25
    // and becomes 525.
    EXPECT_EQ (scaled, Rect (586, 609, 113, 128).toFloat().transformedBy (juce::AffineTransform::scale (editor->getUserScale())).getSmallestIntegerContainer());
}

// The last two cases lie outside the range and have to end at its limits: 0.5 gives the size of
// 0.75, and 3 gives the size of 2.
INSTANTIATE_TEST_SUITE_P (Sizes,
                          PluginEditorScaleTest,
                          ::testing::Values (ScaleCase{ 0.75f, 531, 579 }, ScaleCase{ 1.0f, 708, 772 }, ScaleCase{ 1.5f, 1062, 1158 }, ScaleCase{ 2.0f, 1416, 1544 }, ScaleCase{ 0.5f, 531, 579 }, ScaleCase{ 3.0f, 1416, 1544 }));

TEST_F (PluginEditorTest, scaleMenuOffersTheFiveSizesWithTheCurrentOneTicked)
{
    const auto editor = openEditor (processor);
    editor->setUserScale (1.25f);

    juce::Array<int> ids;
    int ticked = 0;
    const auto menu = editor->createScaleMenu();
    // The iterator refers to the menu, which is why the menu is kept in a variable and not passed
    // as a temporary.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        // Item IDs are the sizes in percent. Entries such as separators and headings have the ID 0
        // and are skipped.
        if (it.getItem().itemID > 0)
            ids.add (it.getItem().itemID);
        if (it.getItem().isTicked)
            ticked = it.getItem().itemID;
    }

    EXPECT_EQ (ids, juce::Array<int> ({ 75, 100, 125, 150, 200 }));
    EXPECT_EQ (ticked, 125);
}

TEST_F (PluginEditorTest, sizeIsSavedWithTheStateAndAStateWithoutItOpensAt100Percent)
{
    juce::MemoryBlock saved;
    {
        // The block closes the editor before the state is saved, so the size has to be kept by the
        // processor and not by the window.
        const auto editor = openEditor (processor);
        editor->setUserScale (1.5f);
    }
    processor.getStateInformation (saved);

    VelmoraAudioProcessor restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    {
        const auto editor = openEditor (restored);
        EXPECT_EQ (editor->getWidth(), 1062);
        EXPECT_EQ (editor->getHeight(), 1158);
    }

    // A state from before the window could be scaled.
    auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    xml->removeAttribute ("Editor-Scale");
    juce::MemoryBlock old;
    juce::AudioProcessor::copyXmlToBinary (*xml, old);
    // Restored into the instance that still holds 1.5 from the first half: a state without a size
    // has to set it back to 100 %, not leave the old one in place.
    restored.setStateInformation (old.getData(), (int) old.getSize());
    const auto editor = openEditor (restored);
    EXPECT_EQ (editor->getWidth(), 708);
    EXPECT_EQ (editor->getHeight(), 772);
}

TEST_F (PluginEditorTest, sessionsAt100PercentSaveNoSizeEvenAfterOneWithASizeWasRestored)
{
    // A missing attribute reads as an empty string, so "" below means that no size was saved.
    const auto sizeIn = [] (VelmoraAudioProcessor& p)
    {
        juce::MemoryBlock saved;
        p.getStateInformation (saved);
        return juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize())->getStringAttribute ("Editor-Scale");
    };
    EXPECT_EQ (sizeIn (processor), "");

    // The editor is a temporary and is closed at the end of this statement; the size has to have
    // reached the processor by then.
    openEditor (processor)->setUserScale (1.5f);
    EXPECT_EQ (sizeIn (processor), "1.5");

    VelmoraAudioProcessor restored;
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    // The restored 1.5 has to be dropped again when the user returns to 100 %, or the next session
    // would open at the old size.
    openEditor (restored)->setUserScale (1.0f);
    EXPECT_EQ (sizeIn (restored), "");
}

TEST_F (PluginEditorTest, unreadableSavedSizesOpenAtALegalSize)
{
    // Text that is no number opens at the default width of 708, and so does 1e400, which is beyond
    // the range of a double. Numbers outside the permitted range go to its nearest end: -3 to
    // 0.75, which is 531 wide, and 40 to 2, which is 1416.
    const std::pair<const char*, int> table[] = { { "nan", 708 }, { "1e400", 708 }, { "-3", 531 }, { "40", 1416 }, { "banana", 708 } };

    for (auto [text, width] : table)
    {
        SCOPED_TRACE (text);
        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        xml->setAttribute ("Editor-Scale", text);
        juce::AudioProcessor::copyXmlToBinary (*xml, saved);

        // A new processor in each round, so that a size from an earlier entry cannot stand in for
        // the one being read.
        VelmoraAudioProcessor restored;
        restored.setStateInformation (saved.getData(), (int) saved.getSize());
        const auto editor = openEditor (restored);
        EXPECT_EQ (editor->getWidth(), width);
    }
}

TEST_F (PluginEditorTest, stateRestoredWhileOpenReachesTheWidgets)
{
    const auto editor = openEditor (processor);
    auto& content = editor->getContent();

    // The state is made in a second processor, so the one with the open editor can get these
    // values only by way of setStateInformation.
    VelmoraAudioProcessor source;
    auto set = [&] (juce::String const& id, float value)
    { testsupport::setPlain (source, id, value); };
    // Choices count from 0 and item IDs from 1, so topology 1 is expected as ID 2 and oversampling
    // 3 as ID 4.
    set (ids::topology, 1.0f);
    set (ids::oversampling, 3.0f);
    set (ids::stereoLink, 40.0f);
    set (ids::channel (ids::inputGain, 0), -6.0f);
    set (ids::midSide, 1.0f);
    juce::MemoryBlock saved;
    source.getStateInformation (saved);

    processor.setStateInformation (saved.getData(), (int) saved.getSize());

    // The widgets are looked up once, before the wait, and the references stay in use: the restore
    // has to update the open window's widgets, not replace them.
    auto& topology = findOne<juce::ComboBox> (content, [&] (juce::ComboBox& box)
                                              { return box.getItemText (0) == "Forward"; });
    auto& oversampling = findOne<juce::ComboBox> (content, [&] (juce::ComboBox& box)
                                                  { return box.getItemText (0) == "1x"; });
    auto& stereoLink = globalSlider (content, "%");
    auto& midSide = findOne<juce::ToggleButton> (content, [] (juce::ToggleButton& b)
                                                 { return b.getButtonText() == "Mid Side"; });
    auto& inputGain = columnWithCaption (content, "Input Gain");

    // A function and not a value, because the captions change while messages are pumped and have
    // to be counted again on each poll. Three is the least expected: one for each gain column and
    // at least one in the envelope panel.
    const auto midCaptions = [&]
    { return findAll<juce::Label> (content, [] (juce::Label& label)
                                   { return label.getText() == "Mid"; })
          .size(); };

    // Widgets follow on the message thread; the two gain columns' channel labels and the
    // envelope panel's captions turn to "Mid".
    EXPECT_TRUE (testsupport::pumpMessagesUntil ([&]
                                                 { return topology.getSelectedId() == 2
                                                          && oversampling.getSelectedId() == 4
                                                          && stereoLink.getValue() == 40.0
                                                          && midSide.getToggleState()
                                                          && inputGain.getControl (0)->getValue() == -6.0
                                                          && midCaptions() >= 3; }));
}

namespace
{
using testsupport::allValues;
using testsupport::typeInto;

/** Text that is not entirely a finite number, optionally followed by the box's suffix. */
const std::vector<juce::String> hostileTexts{ "", "   ", "abc", "nan", "NaN", "-nan", "inf", "-inf", "infinity", "12,5", "0.5 s", "12 dB ms", "ms", "%", "1e400", "0x10", "--3", "1e", ".", "nan ms", "3 4" };
} // namespace

// Every number box of the window: the envelope panel, the knot panel, the gains, the global
// controls. The value, the box's text and every parameter stay as they were.
TEST_F (PluginEditorTest, textThatIsNotANumberLeavesEveryBoxAndParameterAsTheyWere)
{
    const auto editor = openEditor (processor);
    const auto sliders = findAll<juce::Slider> (editor->getContent());
    ASSERT_EQ (sliders.size(), 25u) << "knot panel 8, envelope panel 8, gains and wet 6, global 2, side-chain panel 1";

    const auto before = allValues (processor);

    for (auto* slider : sliders)
    {
        const auto value = slider->getValue();
        const auto shown = slider->getTextFromValue (value);

        for (const auto& text : hostileTexts)
        {
            SCOPED_TRACE ("\"" + text + "\" in a box showing " + shown);
            ASSERT_TRUE (typeInto (*slider, text));
            EXPECT_EQ (slider->getValue(), value);
            EXPECT_EQ (findAll<juce::Label> (*slider).front()->getText(), shown);
        }
    }

    EXPECT_EQ (allValues (processor), before);
}

// Each box's own suffix may follow the number; numbers out of range clamp, as they always did.
TEST_F (PluginEditorTest, numberBoxesTakeANumberWithTheirOwnSuffixAndClampItToTheRange)
{
    // Unlinked, so that each box of the pair is a parameter of its own.
    setPlain (ids::linkSwitch (ids::release), 0.0f);
    const auto editor = openEditor (processor);
    auto& content = editor->getContent();
    auto& attack = *columnWithCaption (content, "Attack").getControl (0);
    auto& release = *columnWithCaption (content, "Release").getControl (1);
    auto& wet = *columnWithCaption (content, "Wet").getControl (0);
    auto& tangent = *columnWithCaption (content, "Tangent").getControl (0);
    auto& inputGain = *columnWithCaption (content, "Input Gain").getControl (0);
    auto& smoothingTime = globalSlider (content, "ms");

    struct Case
    {
        juce::Slider* box;
        juce::String text;
        juce::String id;
        float expected;
    };

    const Case cases[] = {
        { &attack, "12.5", "Attack_ch0", 12.5f },
        { &attack, "12.5ms", "Attack_ch0", 12.5f },
        { &attack, " 7.25 ms ", "Attack_ch0", 7.25f },
        { &attack, "+3", "Attack_ch0", 3.0f },
        { &attack, "1e9", "Attack_ch0", 2000.0f },
        { &attack, "-5 ms", "Attack_ch0", 0.1f },
        { &attack, "1e-320", "Attack_ch0", 0.1f },
        { &release, "450ms", "Release_ch1", 450.0f },
        { &wet, "40", "Wet_ch0", 40.0f },
        { &wet, "250", "Wet_ch0", 100.0f },
        { &tangent, "2.5", "Tangent_k4_ch0", 2.5f },
        { &tangent, "-1e3", "Tangent_k4_ch0", -20.0f },
        { &inputGain, "-6.5 dB", "Input-Gain_ch0", -6.5f },
        { &smoothingTime, "120 ms", "Smoothing-Time", 120.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("\"" + c.text + "\" for " + c.id);
        ASSERT_TRUE (typeInto (*c.box, c.text));
        const auto* parameter = processor.parameters.apvts->getParameter (c.id);
        // Within single precision: the range's ends come out of the normalisation rounded.
        EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (parameter->getValue()), c.expected);
        EXPECT_FLOAT_EQ ((float) c.box->getValue(), c.expected);
    }
}

// "nan" typed into every box in turn, with audio playing: the window still answers, every
// parameter is as it was and the sound stays finite.
TEST_F (PluginEditorTest, nanTypedIntoEveryBoxNeitherHangsTheWindowNorReachesTheSound)
{
    const auto editor = openEditor (processor);
    processor.prepareToPlay (48000.0, 256);
    const auto before = allValues (processor);
    juce::AudioBuffer<float> buffer (4, 256);
    juce::MidiBuffer midi;
    int block = 0;

    for (auto* slider : findAll<juce::Slider> (editor->getContent()))
    {
        ASSERT_TRUE (typeInto (*slider, "nan"));
        ASSERT_TRUE (std::isfinite (slider->getValue()));

        for (int channel = 0; channel < 4; ++channel)
            for (int i = 0; i < 256; ++i)
                buffer.setSample (channel, i, 0.6f * std::sin (0.01f * (float) (block * 256 + i)));

        processor.processBlock (buffer, midi);
        ++block;

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 256; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (channel, i))) << "channel " << channel << " sample " << i;
    }

    EXPECT_EQ (allValues (processor), before);
    // The message thread is free: a message posted now is delivered at once.
    bool delivered = false;
    juce::MessageManager::callAsync ([&]
                                     { delivered = true; });
    EXPECT_TRUE (testsupport::pumpMessagesUntil ([&]
                                                 { return delivered; }));
}

namespace
{
/** The captions of `root` (its visible labels other than the text boxes of sliders and combo
    boxes) that, at `fontScale` times the font the look and feel gives them, are wider than their
    text area and have not the room for a line per word there, and so would be squeezed. */
juce::StringArray captionsThatWouldBeSqueezed (juce::Component& root, juce::LookAndFeel& lookAndFeel, float fontScale)
{
    juce::StringArray squeezed;

    for (auto* label : findAll<juce::Label> (root))
    {
        bool visible = true;
        for (auto* c = static_cast<juce::Component*> (label); c != nullptr && c != &root; c = c->getParentComponent())
            visible = visible && c->isVisible();

        auto* parent = label->getParentComponent();
        if (!visible || label->getText().isEmpty() || dynamic_cast<juce::Slider*> (parent) != nullptr || dynamic_cast<juce::ComboBox*> (parent) != nullptr)
            continue;

        const auto font = lookAndFeel.getLabelFont (*label);
        const auto scaled = font.withHeight (font.getHeight() * fontScale);
        const auto area = lookAndFeel.getLabelBorderSize (*label).subtractedFrom (label->getLocalBounds());
        const auto linesNeeded = scaled.getStringWidthFloat (label->getText()) > (float) area.getWidth()
                                     ? juce::StringArray::fromTokens (label->getText(), false).size()
                                     : 1;
        const auto linesHeld = (int) ((float) area.getHeight() / scaled.getHeight());

        if (linesHeld < linesNeeded)
            squeezed.add (label->getText() + " in " + juce::String (area.getWidth()) + "x" + juce::String (area.getHeight()));
    }

    return squeezed;
}
} // namespace

// What the window's 0.8 of the look and feel's font sizes is for: at 100 % a caption too wide
// for its box, such as "Smoothing Time", wraps with a line per word instead of being squeezed,
// in every layout of the channels; at the look and feel's own sizes some boxes would hold one
// line fewer than their caption needs.
TEST_F (PluginEditorTest, atTheWindowsFontSizesEveryWideCaptionWrapsWhereTheUnscaledSizesWouldSqueezeIt)
{
    const auto editor = openEditor (processor);
    ASSERT_NE (editor, nullptr);

    struct Case
    {
        const char* name;
        float midSide;
        float linked;
    };
    const Case cases[] = { { "linked left-right", 0.0f, 1.0f }, { "unlinked left-right", 0.0f, 0.0f }, { "unlinked mid-side", 1.0f, 0.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        setPlain (ids::midSide, c.midSide);
        for (auto const& id : { ids::inputGain, ids::outputGain, ids::wet, ids::attack, ids::release, ids::attackDelay, ids::releaseDelay, ids::metric })
            setPlain (ids::linkSwitch (id), c.linked);

        const auto atWindowSizes = captionsThatWouldBeSqueezed (editor->getContent(), processor.lookAndFeel, 1.0f);
        EXPECT_TRUE (atWindowSizes.isEmpty()) << atWindowSizes.joinIntoString ("; ");
        const auto atOwnSizes = captionsThatWouldBeSqueezed (editor->getContent(), processor.lookAndFeel, 1.0f / 0.8f);
        EXPECT_TRUE (std::any_of (atOwnSizes.begin(), atOwnSizes.end(), [] (juce::String const& caption)
                                  { return caption.startsWith ("Smoothing Time in "); }))
            << atOwnSizes.joinIntoString ("; ");
    }
}
