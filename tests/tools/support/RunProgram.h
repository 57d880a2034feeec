#pragma once

#include <juce_core/juce_core.h>

/** What a command-line tool printed and how it ended. */
struct RunResult
{
    int exitCode = -1;
    juce::String output; // stdout and stderr together
};

/** Runs a built tool with the arguments and waits up to a minute for it. */
inline RunResult runProgram (const char* path, const juce::StringArray& arguments)
{
    juce::StringArray command{ path };
    command.addArray (arguments);

    juce::ChildProcess process;
    RunResult result;

    if (!process.start (command))
        return result;

    result.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    result.exitCode = (int) process.getExitCode();
    return result;
}
