#include "PluginProcessor.h"
#include "PresetFiles.h"
#include "editor/PluginEditor.h"
#include "editor/PresetPanel.h"

#include "PlainValues.h"
#include "PresetRendering.h"
#include "ProcessorState.h"
#include "support/Mouse.h"
#include "support/Snapshot.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using testsupport::allValues;
using testsupport::samePixels;

void pump()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}

/** The window of a processor with its preset panel open; the user folder is a fresh one, and
    file choices are answered with `nextFile` instead of a chooser. */
class PresetPanelTest : public ::testing::Test
{
protected:
    PresetPanelTest()
    {
        VelmoraAudioProcessorEditor::setDisplayAreaOverride (juce::Rectangle<int> (0, 0, 4000, 4000));
        editor.reset (dynamic_cast<VelmoraAudioProcessorEditor*> (processor.createEditor()));
        folder.createDirectory();
        panel().userFolder = folder;
        panel().chooseFile = [this] (bool forSaving, juce::File const&, std::function<void (juce::File const&)> chosen)
        {
            choices.add (forSaving ? "save" : "load");
            chosen (nextFile);
        };
        pump();
    }

    ~PresetPanelTest() override
    {
        editor.reset();
        folder.deleteRecursively();
        VelmoraAudioProcessorEditor::setDisplayAreaOverride (std::nullopt);
    }

    PresetPanel& panel() { return editor->getPresetPanel(); }

    void open()
    {
        if (!panel().isOpen())
            panel().openButton.triggerClick();
        pump();
        ASSERT_TRUE (panel().isOpen());
    }

    // A synthesised click on the middle of a row of the list, given to whatever the list has
    // there, as the pointer gives it.
    void clickRow (int row)
    {
        auto& list = panel().list;
        const auto centre = list.getRowPosition (row, true).getCentre();
        auto* component = list.getComponentAt (centre);
        ASSERT_TRUE (component != nullptr && component != &list) << "row " << row << " is not on screen";
        testsupport::click (*component, component->getLocalPoint (&list, centre).toFloat());
        pump();
    }

    int rowOf (juce::String const& text)
    {
        const auto& entries = panel().getEntries();
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].text == text && entries[i].isPreset())
                return (int) i;
        return -1;
    }

    VelmoraAudioProcessor processor;
    std::unique_ptr<VelmoraAudioProcessorEditor> editor;
    const juce::File folder = juce::File::createTempFile ("velmora-user-presets");
    juce::File nextFile;
    juce::StringArray choices;
};
} // namespace

// Closed, the window is pixel for pixel a window without the panel; one click on its switch
// opens it over the graph, one more closes it.
TEST_F (PresetPanelTest, oneClickOpensAndClosesItAndClosedTheWindowIsAsWithoutIt)
{
    EXPECT_EQ (panel().getBounds(), editor->getSplineEditor().getBounds());
    EXPECT_FALSE (panel().openButton.isVisible());

    testsupport::SnapshotOnFailure closedPicture ("closed");
    const auto closed = closedPicture.capture (*editor);
    panel().setVisible (false);
    const auto without = testsupport::snapshot (*editor);
    panel().setVisible (true);
    EXPECT_TRUE (samePixels (closed, without));

    open();
    EXPECT_TRUE (panel().list.isVisible());
    testsupport::SnapshotOnFailure openPicture ("open");
    EXPECT_FALSE (samePixels (openPicture.capture (*editor), without));

    panel().openButton.triggerClick();
    pump();
    EXPECT_FALSE (panel().isOpen());
    testsupport::SnapshotOnFailure reclosedPicture ("closed-again");
    EXPECT_TRUE (samePixels (reclosedPicture.capture (*editor), without));
}

// Every factory preset, loaded by a click on its row, sounds unlike the defaults and stays
// finite; the switch and the panel name it, and mark it once a control is moved.
TEST_F (PresetPanelTest, aClickOnEveryFactoryRowLoadsItAndAnEditMarksItModified)
{
    const auto input = testsupport::presetTestSignal();
    VelmoraAudioProcessor neutral;
    const auto reference = testsupport::renderThrough (neutral, input);
    open();

    for (const auto& preset : getFactoryPresets())
    {
        SCOPED_TRACE (preset.name);
        clickRow (rowOf (preset.name));
        EXPECT_EQ (processor.currentPreset.getName(), preset.name);
        EXPECT_EQ (panel().getSwitchText(), preset.name);
        EXPECT_EQ (panel().nameLabel.getText(), preset.name);
        EXPECT_TRUE (panel().getMessage().contains (preset.purpose));

        const auto rendered = testsupport::renderThrough (processor, input);
        const auto difference = testsupport::largestDifference (rendered, reference);
        EXPECT_TRUE (std::isfinite (difference));
        EXPECT_GT (difference, testsupport::audibleDifference);
    }

    // An edit, as a control's attachment makes it: the parameter set with the host notified.
    testsupport::setPlain (*processor.parameters.apvts, "Release_ch0", 321.0f);
    pump();
    const juce::String last (getFactoryPresets().back().name);
    EXPECT_EQ (panel().getSwitchText(), last + " *");
    EXPECT_EQ (panel().nameLabel.getText(), last + " (modified)");
}

// A file that cannot be loaded shows why in the panel, and the settings, the preset's name and
// its modified mark stay as they were.
TEST_F (PresetPanelTest, aHostileFileIsRefusedWithItsMessageAndChangesNothing)
{
    open();
    clickRow (rowOf (getFactoryPresets()[2].name));
    testsupport::setPlain (*processor.parameters.apvts, "Attack_ch0", 7.0f);
    pump();
    const auto before = allValues (processor);
    const auto name = processor.currentPreset.getName();

    const std::pair<const char*, const char*> files[] = {
        { "nan.velmora", "<VELMORA-PARAMETERS><PARAM id=\"Attack_ch0\" value=\"nan\"/></VELMORA-PARAMETERS>" },
        { "cut.velmora", "<VELMORA-PARAMETERS><PARAM id=\"Attack_ch0\" value=\"1\"/>" },
        { "other.velmora", "<SOMETHING-ELSE/>" },
    };

    for (const auto& [fileName, text] : files)
    {
        SCOPED_TRACE (fileName);
        nextFile = folder.getChildFile (fileName);
        nextFile.replaceWithText (text);
        panel().loadButton.triggerClick();
        pump();

        EXPECT_EQ (choices.strings.getLast(), "load");
        EXPECT_EQ (panel().getMessage(), readPresetFile (nextFile, *processor.parameters.apvts).error);
        EXPECT_TRUE (panel().messageLabel.isVisible());
        EXPECT_EQ (allValues (processor), before);
        EXPECT_EQ (processor.currentPreset.getName(), name);
        EXPECT_TRUE (processor.currentPreset.isModified());
    }
}

// Saved to a file, the whole state comes back from it: as a row of the user folder and through
// Load from File, named after the file.
TEST_F (PresetPanelTest, aSavedFileIsListedAndLoadsTheStateBackUnderItsName)
{
    open();
    clickRow (rowOf (getFactoryPresets()[4].name));
    testsupport::setPlain (*processor.parameters.apvts, "Wet_ch0", 63.0f);
    testsupport::setPlain (*processor.parameters.apvts, "Sidechain-LP-Cutoff_ch0", 9000.0f);
    pump();
    const auto saved = allValues (processor);

    nextFile = folder.getChildFile ("My Master"); // the extension is added
    panel().saveButton.triggerClick();
    pump();
    const auto file = folder.getChildFile (juce::String ("My Master") + presetFileExtension);
    ASSERT_TRUE (file.existsAsFile()) << panel().getMessage();
    EXPECT_EQ (processor.currentPreset.getName(), "My Master");
    EXPECT_FALSE (processor.currentPreset.isModified());

    // The renderer's reader takes it: the processor's own chunk.
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    EXPECT_NE (juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize()), nullptr);

    clickRow (rowOf (getFactoryPresets()[0].name));
    EXPECT_NE (allValues (processor), saved);
    clickRow (rowOf ("My Master"));
    EXPECT_EQ (allValues (processor), saved) << panel().getMessage();
    EXPECT_EQ (processor.currentPreset.getName(), "My Master");

    clickRow (rowOf (getFactoryPresets()[0].name));
    nextFile = file;
    panel().loadButton.triggerClick();
    pump();
    EXPECT_EQ (allValues (processor), saved);
    EXPECT_EQ (panel().getSwitchText(), "My Master");
}

// A preset loaded from the panel is one step to undo, and the A/B and undo strip sits in the
// open panel's top row, where a click on Undo takes the preset back.
TEST_F (PresetPanelTest, aLoadedPresetIsOneUndoStepThatTheStripInThePanelTakesBack)
{
    const auto before = allValues (processor);
    open();

    auto& bar = editor->getCompareBar();
    EXPECT_TRUE (bar.isVisible());
    EXPECT_EQ (bar.getBounds(), panel().getButtonRowArea() + panel().getPosition());

    clickRow (rowOf (getFactoryPresets()[1].name));
    const auto loaded = allValues (processor);
    ASSERT_NE (loaded, before);
    EXPECT_EQ (processor.stateHistory.getNumUndoSteps(), 1u);
    EXPECT_EQ (processor.stateHistory.getUndoName(), "Load preset");

    testsupport::click (bar.undoButton, bar.undoButton.getLocalBounds().getCentre().toFloat());
    pump();
    EXPECT_EQ (allValues (processor), before);

    testsupport::click (bar.redoButton, bar.redoButton.getLocalBounds().getCentre().toFloat());
    pump();
    EXPECT_EQ (allValues (processor), loaded);

    // Closed, the strip goes with the panel.
    panel().openButton.triggerClick();
    pump();
    EXPECT_FALSE (bar.isVisible());
}
