#pragma once

#include "DescriptorOutputStream.h"

#include <memory>
#include <optional>

/**
    Where velmora-render puts a result (the audio or the state), chosen so that writing never
    destroys what the path stands for:
    - a regular file, or a path that does not exist yet, is written as a hidden temporary file
      beside it and renamed over it once complete, so that a failed render leaves the old file;
    - a symbolic link is followed to the file it points to, which is replaced in the same way
      beside itself, so that the link stays a link;
    - a device, FIFO or socket (also at the end of a link) is written directly, because renaming
      a file over it would replace /dev/null for everyone, or leave a FIFO's reader waiting.
*/
class OutputTarget
{
public:
    /** Looks at the path as it is now; nothing is created yet. */
    explicit OutputTarget (const juce::File& requestedPath);
    ~OutputTarget();

    /** The path the data goes to in the end: the requested path with its links followed. */
    [[nodiscard]] const juce::File& getDestination() const noexcept { return destination; }

    /** True for a device, FIFO or socket, which is written as it is. */
    [[nodiscard]] bool isWrittenDirectly() const noexcept { return writtenDirectly; }

    /**
        Opens the stream to write into: the destination itself, or the temporary file. Blocks
        for a FIFO until it has a reader. Check openedOk() on the result.
    */
    [[nodiscard]] std::unique_ptr<DescriptorOutputStream> open();

    /** The temporary file being written, to remove on an interruption; none when direct. */
    [[nodiscard]] juce::File getPendingFile() const;

    /** Moves the finished temporary file over the destination; true when direct. */
    [[nodiscard]] bool commit();

private:
    juce::File destination;
    bool writtenDirectly = false;
    std::optional<juce::TemporaryFile> pending;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OutputTarget)
};

/** True when both paths are equal, lead through links to one path, or name one regular file (hard links). */
[[nodiscard]] bool isSameFile (const juce::File& a, const juce::File& b);
