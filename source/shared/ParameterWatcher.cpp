/*
 * Keeps at most one listener registered with the tree, always under the ID in parameterID, and
 * passes what it hears to the hand-over that runs the owner's callback. An empty parameterID means
 * nothing is registered, which is why adding, removing and reading all test for it first.
 */
#include "ParameterWatcher.h"

ParameterWatcher::ParameterWatcher (juce::AudioProcessorValueTreeState& valueTreeStateToUse, std::function<void()> onChange)
    : valueTreeState (valueTreeStateToUse)
    , handOver (std::move (onChange))
{
}

ParameterWatcher::~ParameterWatcher()
{
    // No change may arrive while the owner's members go.
    stop();
}

void ParameterWatcher::stop()
{
    if (parameterID.isNotEmpty())
        valueTreeState.removeParameterListener (parameterID, this);
    handOver.stop();
}

void ParameterWatcher::refresh()
{
    handOver.trigger();
}

void ParameterWatcher::watch (juce::String const& newParameterID)
{
    if (newParameterID == parameterID)
        return;

    if (parameterID.isNotEmpty())
        valueTreeState.removeParameterListener (parameterID, this);

    // Comes after the listener is removed: the other way round, a last change of the old parameter
    // could slip in behind the cancel.
    handOver.cancel();
    parameterID = newParameterID;

    if (parameterID.isNotEmpty())
        valueTreeState.addParameterListener (parameterID, this);
}

float ParameterWatcher::getValue() const
{
    auto* parameter = parameterID.isNotEmpty() ? valueTreeState.getParameter (parameterID) : nullptr;
    return parameter != nullptr ? parameter->getValue() : 0.0f;
}

void ParameterWatcher::parameterChanged (juce::String const&, float)
{
    handOver.trigger();
}
