#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/**
    User preset files: the whole state in the form velmora-render's --save-state writes and its
    --state reads (the processor's binary chunk, or the XML inside it). Reading checks a file
    completely before anything of it is used. Plain functions; any thread but the file system's
    own rules.
*/

/** The extension of preset files, with its dot. */
inline constexpr const char* presetFileExtension = ".velmora";

/** The largest preset file read; a saved state is a few kilobytes. */
inline constexpr juce::int64 maxPresetFileBytes = 1024 * 1024;

/** $XDG_DATA_HOME/Velmora/Presets, or ~/.local/share/Velmora/Presets without it (or with a
    relative path in it, which the XDG rules say to ignore). */
[[nodiscard]] juce::File getUserPresetFolder();

/** The preset files directly in `folder`, sorted by name, ignoring case. */
[[nodiscard]] juce::Array<juce::File> findPresetFiles (const juce::File& folder);

/** A preset file's checked state, or the reason it was refused. */
struct PresetFileContents
{
    std::unique_ptr<juce::XmlElement> state;
    juce::String error;
};

/** Reads and checks a preset file against `tree`: at most maxPresetFileBytes, a chunk or XML
    text that the framework's parser reads safely, a root of the tree's type, and every
    parameter entry an ID of the tree's given once with a finite value in its range. Entries
    that are not parameters are left for the processor to ignore. */
[[nodiscard]] PresetFileContents readPresetFile (const juce::File& file, const juce::AudioProcessorValueTreeState& tree);

/** Writes `chunk` to `file` through a temporary file renamed over it, so that a failed write
    leaves an existing file as it was. */
[[nodiscard]] juce::Result writePresetFile (const juce::File& file, const juce::MemoryBlock& chunk);
