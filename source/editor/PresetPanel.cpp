/*
 * Shows a panel that lists factory presets and the files in the user's preset folder, loads the
 * one clicked and saves the current state to a file. A load ends in the apply function given by
 * the owner; a save takes a state chunk from saveState, writes the preset's name into it and hands
 * it to the file writer. The panel listens to the current preset to keep its switch, heading and
 * row highlight up to date. setOpen() governs whether anything but the switch is seen or clicked.
 */
#include "PresetPanel.h"

#include "CompareBar.h"
#include "PresetFiles.h"
#include "StateValidation.h"

namespace
{
constexpr int controlHeight = 16;
constexpr int rowHeight = 18;
constexpr int switchWidth = 168;
// Six small buttons of 24 pixels with 2 between them.
constexpr int buttonRowWidth = CompareBar::preferredWidth;

const juce::Colour errorColour = juce::Colours::orange;
const juce::Colour noticeColour = juce::Colours::white.withAlpha (0.7f);

// The extension is added only to a name that has none; one that the user typed is kept.
juce::String withExtension (juce::File const& file)
{
    return file.getFileExtension().isEmpty() ? file.getFullPathName() + presetFileExtension : file.getFullPathName();
}

// A file's name as a preset name, cut to the longest a name may be; none if it is no fair name.
juce::String presetNameOf (juce::File const& file)
{
    // Trimmed after the cut, so that a cut falling just behind a word leaves no space at the end.
    const auto name = file.getFileNameWithoutExtension().substring (0, maxPresetNameLength).trim();
    return isValidPresetName (name) ? name : juce::String();
}
} // namespace

// The destructor still unregisters from the preset and the pointer area, so both have to outlive
// the panel. In the window the graph, which serves as pointer area, is declared before the panel
// and so destroyed after it.
PresetPanel::PresetPanel (juce::AudioProcessorValueTreeState& treeToUse, CurrentPreset& presetToShow, Apply applyToUse, SaveState saveStateToUse, juce::Component& pointerAreaToWatch)
    : userFolder (getUserPresetFolder())
    , tree (treeToUse)
    , preset (presetToShow)
    , apply (std::move (applyToUse))
    , saveState (std::move (saveStateToUse))
    , pointerArea (pointerAreaToWatch)
{
    // Both file buttons go through this function, so replacing it changes how either of them gets
    // its file.
    chooseFile = [this] (bool forSaving, juce::File const& suggested, std::function<void (juce::File const&)> chosen)
    { chooseWithJuce (forSaving, suggested, std::move (chosen)); };

    // The panel itself lets clicks through to what lies beneath, while its child components still
    // take theirs. setOpen() changes the first part.
    setInterceptsMouseClicks (false, true);
    pointerArea.addMouseListener (this, true);

    // The button flips its state before onClick runs, so the handler reads the new state and
    // passes it on.
    openButton.setClickingTogglesState (true);
    openButton.onClick = [this]
    { setOpen (openButton.getToggleState()); };
    addChildComponent (openButton);
    // The switch is the panel's child, not the pointer area's, so the listener on that area would
    // miss the pointer moving onto it.
    openButton.addMouseListener (this, false);

    nameLabel.setFont (juce::Font (15.0f, juce::Font::bold));
    nameLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    messageLabel.setJustificationType (juce::Justification::topLeft);
    messageLabel.setMinimumHorizontalScale (1.0f);

    list.setModel (this);
    list.setRowHeight (rowHeight);
    list.setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    list.setColour (juce::ListBox::outlineColourId, juce::Colours::white.withAlpha (0.3f));
    list.setOutlineThickness (1);

    saveButton.onClick = [this]
    {
        // The chooser answers later, when the window may be gone, hence the safe pointer. An empty
        // file means that the user cancelled. The suggested name is the current preset's, or
        // "Preset" when there is none.
        juce::Component::SafePointer<PresetPanel> panel (this);
        const auto name = preset.getName();
        chooseFile (true, userFolder.getChildFile ((name.isNotEmpty() ? name : juce::String ("Preset")) + presetFileExtension), [panel] (juce::File const& file)
                    {
                        if (panel != nullptr && file != juce::File())
                            panel->saveFile (file); });
    };
    loadButton.onClick = [this]
    {
        juce::Component::SafePointer<PresetPanel> panel (this);
        chooseFile (false, userFolder, [panel] (juce::File const& file)
                    {
                        if (panel != nullptr && file != juce::File())
                            panel->loadFile (file); });
    };

    // Added hidden; updateControls() shows them while the panel is open. It has the same list, so
    // a control added here belongs there too.
    for (auto* control : std::initializer_list<juce::Component*>{ &nameLabel, &list, &saveButton, &loadButton, &messageLabel })
        addChildComponent (control);

    preset.addListener (this);
    refreshEntries();
    updateControls();
}

PresetPanel::~PresetPanel()
{
    preset.removeListener (this);
    pointerArea.removeMouseListener (this);
    // The list keeps a plain pointer to its model, which is this panel, and is itself destroyed
    // only after this body has run.
    list.setModel (nullptr);
}

void PresetPanel::setOpen (bool shouldOpen)
{
    // Set before the early return and without notification: a call from code brings the switch
    // into line, and the switch does not call back into setOpen().
    openButton.setToggleState (shouldOpen, juce::dontSendNotification);
    if (shouldOpen == open)
        return;

    open = shouldOpen;
    // Open, the panel takes the clicks on its own area too, so they do not edit the graph behind
    // it.
    setInterceptsMouseClicks (open, true);
    updateControls();
    // Listed afresh once shown, which lays out the list's rows.
    if (open)
        refreshEntries();
    else
        messageLabel.setText ({}, juce::dontSendNotification);
    repaint();

    // Last, so that the owner finds the panel in its finished state; the window moves the compare
    // bar at this point. A call that changes nothing never gets here.
    if (onOpenChange)
        onOpenChange();
}

// A preset named Warm reads "Warm", and "Warm *" once it is modified.
juce::String PresetPanel::getSwitchText() const
{
    const auto name = preset.getName();
    if (name.isEmpty())
        return "Presets";
    return name + (preset.isModified() ? " *" : "");
}

// The rows stay the same and only the highlight moves, so a repaint is enough and the folder is
// not read again.
void PresetPanel::currentPresetChanged()
{
    updateControls();
    list.repaint();
}

void PresetPanel::updateControls()
{
    // The second test keeps the switch visible while the pointer is on the switch itself, which
    // covers the pointer area there.
    const auto pointerOver = pointerArea.isMouseOver (true) || isMouseOver (true);
    openButton.setVisible (open || pointerOver);
    openButton.setButtonText (getSwitchText());

    const auto name = preset.getName();
    nameLabel.setText (name.isEmpty() ? juce::String ("No preset") : name + (preset.isModified() ? " (modified)" : ""), juce::dontSendNotification);

    for (auto* control : std::initializer_list<juce::Component*>{ &nameLabel, &list, &saveButton, &loadButton, &messageLabel })
        control->setVisible (open);
}

// Cuts strips from the edges, so the order of the calls fixes the layout. At the window's 455 x
// 455 the bottom strip is 451 wide, and the switch, two buttons and gaps use 168 + 8 + 116 + 4 +
// 116 = 412 of it.
void PresetPanel::resized()
{
    auto area = getLocalBounds().reduced (2);
    auto bottom = area.removeFromBottom (controlHeight);
    openButton.setBounds (bottom.removeFromLeft (switchWidth));
    bottom.removeFromLeft (8);
    saveButton.setBounds (bottom.removeFromLeft (116));
    bottom.removeFromLeft (4);
    loadButton.setBounds (bottom.removeFromLeft (116));

    auto inner = area.reduced (4, 2);
    auto top = inner.removeFromTop (22);
    // Worked out whether or not the panel is open, because the window reads it to place the
    // compare bar. The name label gets what is left of the row.
    buttonRowArea = top.removeFromRight (buttonRowWidth).withSizeKeepingCentre (buttonRowWidth, CompareBar::preferredHeight);
    nameLabel.setBounds (top);

    // The message takes its 40 pixels from the bottom before the list gets the remainder, which is
    // 365 high at the window's size.
    messageLabel.setBounds (inner.removeFromBottom (40).withTrimmedTop (4));
    list.setBounds (inner.withTrimmedTop (4));
}

void PresetPanel::paint (juce::Graphics& g)
{
    // Closed, nothing is painted and the graph shows through.
    if (!open)
        return;

    g.fillAll (juce::Colours::black);
}

// Rebuilds the rows from scratch: headings and the "none yet" line carry neither a factory preset
// nor a file, and a preset row carries one of the two. The loop takes the factory presets by
// reference, because the entries keep their addresses.
void PresetPanel::refreshEntries()
{
    entries.clear();
    entries.push_back ({ "Factory presets", nullptr, {} });
    for (auto const& factory : getFactoryPresets())
        entries.push_back ({ factory.name, &factory, {} });

    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    // A folder called Presets directly in the home directory reads "~/Presets"; one elsewhere is
    // shown with its full path.
    const auto where = userFolder.isAChildOf (home) ? "~/" + userFolder.getRelativePathFrom (home) : userFolder.getFullPathName();
    entries.push_back ({ "User presets in " + where, nullptr, {} });
    const auto files = findPresetFiles (userFolder);
    for (auto const& file : files)
        entries.push_back ({ file.getFileNameWithoutExtension(), nullptr, file });
    if (files.isEmpty())
        entries.push_back ({ "(none yet: Save to File... puts them here)", nullptr, {} });

    // updateContent() asks for the number of rows again; the repaint also renews rows whose text
    // changed while the number stayed the same.
    list.updateContent();
    list.repaint();
}

// A click on a heading or outside the rows does nothing.
void PresetPanel::loadEntry (int row)
{
    if (row < 0 || row >= (int) entries.size() || !entries[(size_t) row].isPreset())
        return;

    // A reference into the entries, so they must not be rebuilt while it is in use;
    // currentPresetChanged() keeps to that by repainting only.
    const auto& entry = entries[(size_t) row];
    if (entry.factory != nullptr)
    {
        if (const auto state = entry.factory->makeState (tree.state.getType().toString()))
            apply (*state, entry.factory->name);
        showMessage (juce::String (entry.factory->name) + ": " + entry.factory->purpose + ".", false);
        return;
    }

    loadFile (entry.file);
}

// A file that cannot be read leaves the current state alone, as apply is not reached. The preset
// is named after the file, not after a name stored inside it, so a renamed file loads under its
// new name.
void PresetPanel::loadFile (juce::File const& file)
{
    const auto contents = readPresetFile (file, tree);
    if (contents.state == nullptr)
        return showMessage (contents.error, true);

    apply (*contents.state, presetNameOf (file));
    showMessage ("Loaded " + file.getFullPathName() + ".", false);
}

void PresetPanel::saveFile (juce::File const& chosen)
{
    // Completed first, so that the preset's name and the messages refer to the file really
    // written.
    const juce::File file (withExtension (chosen));
    const auto name = presetNameOf (file);
    const auto chunk = saveState();
    // The binary chunk is unpacked to XML to edit its attributes and packed again below. Data that
    // is not such a chunk gives null.
    auto xml = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());

    if (xml == nullptr)
        return showMessage ("Cannot save: the plug-in gave no state.", true);

    // The file carries its own name as the preset's, unmodified.
    xml->removeAttribute (CurrentPreset::modifiedProperty);
    if (isValidPresetName (name))
        xml->setAttribute (CurrentPreset::nameProperty, name);
    else
        xml->removeAttribute (CurrentPreset::nameProperty);

    juce::MemoryBlock data;
    juce::AudioProcessor::copyXmlToBinary (*xml, data);

    if (const auto result = writePresetFile (file, data); result.failed())
        return showMessage (result.getErrorMessage(), true);

    // Only after a successful write, so a failed save leaves the current preset's name as it was.
    // The list is read again because the new file may lie in the user folder.
    preset.set (name);
    refreshEntries();
    showMessage ("Saved " + file.getFullPathName() + ".", false);
}

void PresetPanel::showMessage (juce::String const& text, bool isError)
{
    messageLabel.setColour (juce::Label::textColourId, isError ? errorColour : noticeColour);
    messageLabel.setText (text, juce::dontSendNotification);
}

// The chooser is a member because launchAsync() returns at once and the object has to live until
// the user answers. A further call replaces it, which ends the earlier one. A cancelled dialog
// passes on an empty file, which both buttons check for.
void PresetPanel::chooseWithJuce (bool forSaving, juce::File const& suggested, std::function<void (juce::File const&)> chosen)
{
    // JUCE's own chooser, not the desktop's: it runs inside the host's process and look.
    activeChooser = std::make_unique<juce::FileChooser> (forSaving ? "Save the preset to a file" : "Load a preset file", suggested, juce::String ("*") + presetFileExtension, false);
    const auto chooserFlags = juce::FileBrowserComponent::canSelectFiles | (forSaving ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::warnAboutOverwriting : juce::FileBrowserComponent::openMode);
    activeChooser->launchAsync (chooserFlags, [chosen = std::move (chosen)] (juce::FileChooser const& chooser)
                                { chosen (chooser.getResult()); });
}

int PresetPanel::getNumRows()
{
    return (int) entries.size();
}

void PresetPanel::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool)
{
    // JUCE may ask for rows beyond the last one, to fill the empty space of the list.
    if (row < 0 || row >= (int) entries.size())
        return;

    const auto& entry = entries[(size_t) row];
    // Found by name rather than by row number, so the highlight stays right after the list is
    // rebuilt.
    const auto current = entry.isPreset() && entry.text == preset.getName();

    if (current)
    {
        g.setColour (juce::Colour (0xff5f9ea0).withAlpha (0.35f));
        g.fillRect (0, 0, width, height);
    }

    g.setColour (entry.isPreset() ? juce::Colours::white : juce::Colours::white.withAlpha (0.55f));
    g.setFont (juce::Font (12.0f, entry.isPreset() ? juce::Font::plain : juce::Font::bold));
    // Presets are indented to 14 pixels under their headings at 4.
    g.drawText (entry.text, entry.isPreset() ? 14 : 4, 0, width - 18, height, juce::Justification::centredLeft, true);

    if (current && preset.isModified())
        g.drawText ("modified", 0, 0, width - 6, height, juce::Justification::centredRight);
}

// A single click loads at once. In the window the load is one undo step, so it can be taken back.
void PresetPanel::listBoxItemClicked (int row, juce::MouseEvent const&)
{
    loadEntry (row);
}
