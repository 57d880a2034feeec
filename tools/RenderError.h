#pragma once

#include <juce_core/juce_core.h>

#include <stdexcept>

/** The renderer's exit status. */
enum class ExitCode
{
    success = 0,
    badUsageOrInput = 1,
    ioFailure = 2
};

/** A failure that ends the render with a message for the user and an exit status. */
class RenderError : public std::runtime_error
{
public:
    RenderError (ExitCode codeToReturn, const juce::String& message)
        : std::runtime_error (message.toStdString())
        , code (codeToReturn)
    {
    }

    [[nodiscard]] ExitCode getExitCode() const noexcept { return code; }

private:
    ExitCode code;
};

/** Bad command line, unreadable or unsuitable input: exit status 1. */
inline RenderError badInput (const juce::String& message)
{
    return { ExitCode::badUsageOrInput, message };
}

/** The output or the state cannot be written: exit status 2. */
inline RenderError ioFailure (const juce::String& message)
{
    return { ExitCode::ioFailure, message };
}
