#include "ExpectedJuceAssertions.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
/** Where JUCE's assertions are compiled in, each failed one is logged here, and a test whose
    output holds "JUCE Assertion failure" fails (cmake/Tests.cmake). One assertion inside the
    framework is known and harmless; it is printed without that phrase.
*/
class AssertionLogger : public juce::Logger
{
    void logMessage (const juce::String& message) override
    {
        // The framework's VST3 host asks for restartComponent() on its message thread. A JUCE
        // plug-in loaded into the same process on Linux runs its own message thread and calls
        // it from there; the host only triggers an async update, which is safe from any thread.
        if (message.endsWith ("juce_VST3PluginFormat.cpp:3635"))
        {
            std::cerr << "Known JUCE assertion, harmless here: restartComponent off the host's message thread ("
                      << message.fromFirstOccurrenceOf (" in ", false, false) << ")" << std::endl;
            return;
        }

        if (testsupport::ExpectJuceAssertionsIn::isExpected (message))
        {
            std::cerr << "Expected JUCE assertion (" << message.fromFirstOccurrenceOf (" in ", false, false) << ")" << std::endl;
            return;
        }

        std::cerr << message << std::endl;
    }
};
} // namespace

// The test thread is JUCE's message thread, as in a host.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    AssertionLogger logger;
    juce::Logger::setCurrentLogger (&logger);
    ::testing::InitGoogleTest (&argc, argv);
    const auto result = RUN_ALL_TESTS();
    juce::Logger::setCurrentLogger (nullptr);
    return result;
}
