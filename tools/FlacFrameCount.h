#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/**
    How many sample frames the FLAC file really holds: the end of the last frame that decodes,
    which for a cut-off file is short of what its stream info header claims. The framework's
    reader pads what is missing with silence and says nothing, so this decodes the file once on
    its own. Nothing when the file has no FLAC stream info.
*/
[[nodiscard]] std::optional<juce::int64> countFlacFramesPresent (const juce::File& file);
