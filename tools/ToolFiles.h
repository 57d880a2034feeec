#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>

/** What the command-line tools share in reading their inputs and checking their outputs. Every
    failure is thrown as a RenderError with a message for the user. */

/** A path as the user would type it: relative to the current folder when inside it. */
[[nodiscard]] juce::String describe (const juce::File& file);

using Warn = std::function<void (const juce::String& message)>;

/**
    Opens a stereo WAV (integer, 32 or 64-bit float), AIFF or FLAC file. A header that claims
    more frames than the file holds is limited to what is there, with a warning. `role` names the
    file in messages ("input", "side-chain").
*/
[[nodiscard]] std::unique_ptr<juce::AudioFormatReader> openStereoReader (juce::AudioFormatManager& formats, const juce::File& file, const juce::String& role, const Warn& warn);

/** A saved plug-in state as the host would hand it over, and its XML. */
struct SavedState
{
    juce::MemoryBlock chunk;
    std::unique_ptr<juce::XmlElement> xml;
};

/** Accepts the binary chunk that getStateInformation writes, or the XML text inside it; its root
    must be `stateType`. */
[[nodiscard]] SavedState readStateFile (const juce::File& file, const juce::Identifier& stateType);

/** Runs what is queued on the message thread, such as rebuilds handed over by parameter changes. */
void dispatchPendingMessages();

/** Refuses a folder or a socket as a destination (exit status 2). */
void refuseUnwritableKind (const juce::File& file);

/**
    A tool's main(): this thread becomes JUCE's message thread, where the processor's rebuilds
    happen; `run` gets the arguments after the program name, and a RenderError or any other
    exception becomes one line on stderr after the tool's name and its exit status. A FIFO
    destination whose reader goes away is a write error (exit status 2), not a signal that ends
    the program without a word.
*/
int runTool (const char* toolName, int argc, char* argv[], const std::function<int (const juce::StringArray&)>& run);
