#include "OutputTarget.h"

#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The kernel's own limit on links followed while resolving one path.
constexpr int maxLinksFollowed = 40;

// Follows symbolic links until a path that is not one (it may not exist). Unlike realpath()
// this also resolves a dangling link, to the file that writing through it would create.
juce::File followLinks (const juce::File& path)
{
    auto current = path;

    for (int hop = 0; hop < maxLinksFollowed; ++hop)
    {
        struct stat info
        {
        };

        if (::lstat (current.getFullPathName().toRawUTF8(), &info) != 0 || !S_ISLNK (info.st_mode))
            return current;

        // Links under /proc report a size of 0.
        std::vector<char> target ((size_t) juce::jmax<off_t> (info.st_size, 255) + 1);
        const auto length = ::readlink (current.getFullPathName().toRawUTF8(), target.data(), target.size());

        if (length < 0 || (size_t) length >= target.size())
            return current;

        // A relative link is relative to the folder that holds the link.
        current = current.getParentDirectory().getChildFile (juce::String::fromUTF8 (target.data(), (int) length));
    }

    // A loop: let the open report it (ELOOP).
    return path;
}

bool isSpecialFile (const juce::File& file)
{
    struct stat info
    {
    };
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0
           && (S_ISCHR (info.st_mode) || S_ISBLK (info.st_mode) || S_ISFIFO (info.st_mode) || S_ISSOCK (info.st_mode));
}
} // namespace

OutputTarget::OutputTarget (const juce::File& requestedPath)
    : destination (followLinks (requestedPath))
    , writtenDirectly (isSpecialFile (destination))
{
}

OutputTarget::~OutputTarget() = default;

std::unique_ptr<DescriptorOutputStream> OutputTarget::open()
{
    if (writtenDirectly)
        return DescriptorOutputStream::openExisting (destination);

    pending.emplace (destination, juce::TemporaryFile::useHiddenFile);
    return DescriptorOutputStream::create (pending->getFile());
}

juce::File OutputTarget::getPendingFile() const
{
    return pending.has_value() ? pending->getFile() : juce::File();
}

bool OutputTarget::commit()
{
    return writtenDirectly || (pending.has_value() && pending->overwriteTargetFileWithTemporary());
}

bool isSameFile (const juce::File& a, const juce::File& b)
{
    if (a == juce::File() || b == juce::File())
        return false;

    // Links to one file that does not exist yet have no inode to compare.
    if (a == b || followLinks (a) == followLinks (b))
        return true;

    struct stat infoA
    {
    };
    struct stat infoB
    {
    };
    return ::stat (a.getFullPathName().toRawUTF8(), &infoA) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &infoB) == 0
           && S_ISREG (infoA.st_mode) && infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino;
}
