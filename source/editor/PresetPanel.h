#pragma once

#include "CurrentPreset.h"
#include "FactoryPresets.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

/**
    The presets, in a panel over the area it is given (the curve graph). Closed, it draws nothing
    and shows only its switch, which names the current preset (a star after it once modified),
    and that only while the pointer is over the area, so the window looks as without it. Open,
    it lists the factory presets and the user preset folder's files, one click on a row loading
    it, and saves the whole state to a file or loads one. A file that cannot be loaded is
    refused with a message in the panel and changes nothing. Message thread only.
*/
class PresetPanel : public juce::Component,
                    private juce::ListBoxModel,
                    private CurrentPreset::Listener
{
public:
    /** Applies a checked parameter tree under a preset name (the processor's applyPreset). */
    using Apply = std::function<void (juce::XmlElement const& state, juce::String const& name)>;
    /** The processor's whole state as it saves it for a host. */
    using SaveState = std::function<juce::MemoryBlock()>;
    /** Asks for a file to save to or load from, starting at `suggested`, and calls `chosen`
        with it, or with no file when cancelled. Tests give the file directly. */
    using ChooseFile = std::function<void (bool forSaving, juce::File const& suggested, std::function<void (juce::File const&)> chosen)>;

    PresetPanel (juce::AudioProcessorValueTreeState& tree, CurrentPreset& preset, Apply apply, SaveState saveState, juce::Component& pointerArea);
    ~PresetPanel() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseEnter (juce::MouseEvent const&) override { updateControls(); }
    void mouseExit (juce::MouseEvent const&) override { updateControls(); }

    void setOpen (bool shouldOpen);
    [[nodiscard]] bool isOpen() const noexcept { return open; }
    /** Called after the panel opens or closes. */
    std::function<void()> onOpenChange;

    /** A row of the list: a section's heading, a factory preset or a user preset file. */
    struct Entry
    {
        juce::String text;
        FactoryPreset const* factory = nullptr;
        juce::File file;

        [[nodiscard]] bool isPreset() const noexcept { return factory != nullptr || file != juce::File(); }
    };

    [[nodiscard]] std::vector<Entry> const& getEntries() const noexcept { return entries; }
    /** Lists the factory presets and the files now in the user preset folder again. */
    void refreshEntries();
    /** Loads the preset of a row, as a click on it does; headings do nothing. */
    void loadEntry (int row);
    /** Loads a preset file, or shows why it is refused and changes nothing. */
    void loadFile (juce::File const& file);
    /** Saves the whole state to a file (the preset extension added when it has none) and names
        the current preset after it. */
    void saveFile (juce::File const& file);

    /** The text of the switch: the current preset's name, a star when modified. */
    [[nodiscard]] juce::String getSwitchText() const;
    /** The last message: what was loaded or saved, or why not. */
    [[nodiscard]] juce::String getMessage() const { return messageLabel.getText(); }
    /** Left free in the panel's top row for a row of six small buttons. */
    [[nodiscard]] juce::Rectangle<int> getButtonRowArea() const noexcept { return buttonRowArea; }

    /** JUCE's own file chooser by default. */
    ChooseFile chooseFile;
    /** Where the list's user presets come from and file choices start. */
    juce::File userFolder;

    juce::TextButton openButton;
    juce::Label nameLabel;
    juce::ListBox list;
    juce::TextButton saveButton{ "Save to File..." };
    juce::TextButton loadButton{ "Load from File..." };
    juce::Label messageLabel;

private:
    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listBoxItemClicked (int row, juce::MouseEvent const&) override;
    void currentPresetChanged() override;

    void updateControls();
    void showMessage (juce::String const& text, bool isError);
    void chooseWithJuce (bool forSaving, juce::File const& suggested, std::function<void (juce::File const&)> chosen);

    juce::AudioProcessorValueTreeState& tree;
    CurrentPreset& preset;
    Apply apply;
    SaveState saveState;
    juce::Component& pointerArea;
    std::vector<Entry> entries;
    std::unique_ptr<juce::FileChooser> activeChooser;
    juce::Rectangle<int> buttonRowArea;
    bool open = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetPanel)
};
