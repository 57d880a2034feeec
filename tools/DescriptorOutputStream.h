#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/**
    Writes to a POSIX file descriptor, buffered, without ever seeking, so that it works for
    devices and FIFOs as well as regular files. Unlike juce::FileOutputStream it opens an existing
    path without creating or truncating it, and it keeps the first error (errno) so that the
    caller can tell the user what went wrong: a full disk is then reported as one.
*/
class DescriptorOutputStream : public juce::OutputStream
{
public:
    /** Takes ownership of an open descriptor, or of -1 with the errno of the failed open. */
    DescriptorOutputStream (int descriptorToOwn, int openErrno);
    ~DescriptorOutputStream() override;

    /** Opens an existing path for writing as it is: no creation, no truncation. */
    [[nodiscard]] static std::unique_ptr<DescriptorOutputStream> openExisting (const juce::File& file);
    /** Creates or truncates a regular file. */
    [[nodiscard]] static std::unique_ptr<DescriptorOutputStream> create (const juce::File& file);

    [[nodiscard]] bool openedOk() const noexcept { return descriptor >= 0; }
    /** True once anything failed: opening, writing or closing. */
    [[nodiscard]] bool failed() const noexcept { return errorNumber != 0; }
    /** The failure in words, naming a full disk as such; empty when nothing failed. */
    [[nodiscard]] juce::String getErrorMessage() const;

    /** Writes what is buffered and closes; false if that or anything before it failed. */
    bool close();

    void flush() override;
    bool setPosition (juce::int64) override { return false; }
    juce::int64 getPosition() override { return position; }
    bool write (const void* data, size_t numBytes) override;

private:
    bool writeOut (const char* data, size_t numBytes);

    int descriptor;
    int errorNumber;
    juce::int64 position = 0;
    std::vector<char> buffer;
    size_t numBuffered = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DescriptorOutputStream)
};
