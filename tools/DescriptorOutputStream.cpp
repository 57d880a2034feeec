/*
 * Collects written bytes in a fixed buffer and passes them to a POSIX descriptor when the buffer
 * would overflow, on flush and on close. The first error is kept in errorNumber and stops all
 * later output, so a caller can write freely and ask once at the end, through close.
 */
#include "DescriptorOutputStream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// Large enough that a block of one sample does not cost a system call each.
constexpr size_t bufferSize = 1 << 16;
} // namespace

// A failed open without an errno is stored as EIO, so that failed() is true whenever there is no
// descriptor to begin with.
DescriptorOutputStream::DescriptorOutputStream (int descriptorToOwn, int openErrno)
    : descriptor (descriptorToOwn)
    , errorNumber (descriptorToOwn >= 0 ? 0 : (openErrno != 0 ? openErrno : EIO))
    , buffer (bufferSize)
{
}

DescriptorOutputStream::~DescriptorOutputStream()
{
    // The result is lost here; a caller who must know whether the data got out calls close first.
    close();
}

std::unique_ptr<DescriptorOutputStream> DescriptorOutputStream::openExisting (const juce::File& file)
{
    const auto descriptor = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC);
    return std::make_unique<DescriptorOutputStream> (descriptor, descriptor < 0 ? errno : 0);
}

std::unique_ptr<DescriptorOutputStream> DescriptorOutputStream::create (const juce::File& file)
{
    const auto descriptor = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return std::make_unique<DescriptorOutputStream> (descriptor, descriptor < 0 ? errno : 0);
}

juce::String DescriptorOutputStream::getErrorMessage() const
{
    if (errorNumber == 0)
        return {};

    const juce::String reason (std::strerror (errorNumber));

    if (errorNumber == ENOSPC)
        return "the disk is full (" + reason + ")";

    if (errorNumber == EDQUOT)
        return "the disk quota is used up (" + reason + ")";

    return reason;
}

bool DescriptorOutputStream::writeOut (const char* data, size_t numBytes)
{
    while (numBytes > 0 && errorNumber == 0)
    {
        // The system may take only part of a block: if 4096 of 65536 bytes are taken, the loop
        // goes on with the remaining 61440.
        const auto written = ::write (descriptor, data, numBytes);

        if (written < 0)
        {
            // An interrupted call wrote nothing and is simply repeated; any other error ends the
            // loop through its condition.
            if (errno != EINTR)
                errorNumber = errno;

            continue;
        }

        // A device that takes nothing and reports no error would loop forever.
        if (written == 0)
            errorNumber = EIO;

        data += written;
        numBytes -= (size_t) written;
    }

    return errorNumber == 0;
}

bool DescriptorOutputStream::write (const void* data, size_t numBytes)
{
    if (failed())
        return false;

    const auto* bytes = static_cast<const char*> (data);
    // Counts the bytes handed in, including those still in the buffer.
    position += (juce::int64) numBytes;

    // With 65000 bytes buffered, 1000 more would exceed 65536, so the old ones go out first to
    // keep the order. Blocks as large as the buffer then skip it.
    if (numBuffered + numBytes > buffer.size())
    {
        flush();

        if (numBytes >= buffer.size())
            return writeOut (bytes, numBytes);
    }

    std::memcpy (buffer.data() + numBuffered, bytes, numBytes);
    numBuffered += numBytes;
    return true;
}

void DescriptorOutputStream::flush()
{
    if (numBuffered > 0 && !failed())
        writeOut (buffer.data(), numBuffered);

    // Reset even after a failure: write relies on an empty buffer after flush for its copy to fit.
    numBuffered = 0;
}

bool DescriptorOutputStream::close()
{
    // A repeated call, such as the destructor's, closes nothing and gives the same answer again.
    if (descriptor < 0)
        return !failed();

    flush();

    // A network or quota failure may only show when the file is closed.
    if (::close (descriptor) != 0 && errorNumber == 0 && errno != EINTR)
        errorNumber = errno;

    descriptor = -1;
    return !failed();
}
