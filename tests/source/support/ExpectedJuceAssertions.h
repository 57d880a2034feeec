#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace testsupport
{

/**
    While one lives, JUCE assertions raised in the named framework file are expected: the test
    hands the framework what a misbehaving host would, to check that the plug-in copes. The test
    main prints them without the phrase that fails a test; any other assertion still fails it.
*/
class ExpectJuceAssertionsIn
{
public:
    explicit ExpectJuceAssertionsIn (const char* frameworkFile) { expectedFile = frameworkFile; }
    ~ExpectJuceAssertionsIn() { expectedFile = nullptr; }

    /** True for a logged assertion ("JUCE Assertion failure in FILE:LINE") from the file. */
    static bool isExpected (const juce::String& message)
    {
        const auto* file = expectedFile.load();
        return file != nullptr && message.fromFirstOccurrenceOf (" in ", false, false).startsWith (file);
    }

private:
    inline static std::atomic<const char*> expectedFile{ nullptr };

    JUCE_DECLARE_NON_COPYABLE (ExpectJuceAssertionsIn)
};

} // namespace testsupport
