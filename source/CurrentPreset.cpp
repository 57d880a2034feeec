/*
 * Keeps a preset name and a modified flag, and tells listeners of changes through a single
 * hand-over. Naming a preset and restoring a session both go through update(), which sets name and
 * flag together; parameter callbacks touch just the atomics and the hand-over.
 */
#include "CurrentPreset.h"

#include "StateValidation.h"

CurrentPreset::CurrentPreset (juce::AudioProcessor& processorToWatch)
    : processor (processorToWatch)
    , changed ([this]
               { listeners.call ([] (Listener& l)
                                 { l.currentPresetChanged(); }); })
{
    for (auto* parameter : processor.getParameters())
        parameter->addListener (this);
}

CurrentPreset::~CurrentPreset()
{
    for (auto* parameter : processor.getParameters())
        parameter->removeListener (this);
    // Stopped after the parameters are released, as a late callback could trigger it again.
    changed.stop();
}

juce::String CurrentPreset::getName() const
{
    const std::lock_guard<std::mutex> lock (nameMutex);
    return name;
}

void CurrentPreset::update (const juce::String& newName, bool newModified)
{
    {
        const std::lock_guard<std::mutex> lock (nameMutex);
        name = isValidPresetName (newName) ? newName : juce::String();
        // A refused name clears the flag too.
        modified = newModified && name.isNotEmpty();
    }
    // Triggered outside the lock, because a listener may call getName(), which takes the same
    // mutex.
    changed.trigger();
}

void CurrentPreset::set (const juce::String& newName)
{
    update (newName, false);
}

void CurrentPreset::whileReplacing (const std::function<void()>& replace)
{
    // A count lets calls nest: an inner one goes from 1 to 2 and back, still exempt.
    ++replacing;
    replace();
    --replacing;
}

// Called on whichever thread changed the parameter, the audio thread included: an atomic flag
// and a hand-over that allocates nothing.
void CurrentPreset::parameterValueChanged (int, float)
{
    // Once modified, further changes stop here, so continuous automation doesn't trigger at each
    // step.
    if (replacing.load() > 0 || modified.load())
        return;

    modified = true;
    changed.trigger();
}

void CurrentPreset::writeTo (juce::ValueTree& state) const
{
    // Removed first, so that values from an earlier write can't survive.
    state.removeProperty (nameProperty, nullptr);
    state.removeProperty (modifiedProperty, nullptr);

    const auto current = getName();
    if (current.isEmpty())
        return;

    state.setProperty (nameProperty, current, nullptr);
    if (isModified())
        state.setProperty (modifiedProperty, 1, nullptr);
}

void CurrentPreset::readFrom (const juce::XmlElement& state)
{
    const auto flag = parseFiniteNumber (state.getStringAttribute (modifiedProperty));
    update (state.getStringAttribute (nameProperty), flag && *flag == 1.0);
}
