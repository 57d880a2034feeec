/*
 * Moves whole sets of normalised values between the processor's parameters and one stored slot,
 * and turns that slot into XML and back. The live parameters hold the active slot, so a switch
 * captures them, exchanges them with the stored set under the mutex, and applies the result once
 * the lock is released. Loading returns a State without touching the object; it takes effect when
 * passed to setState().
 */
#include "CompareSlots.h"

#include "StateValidation.h"

#include <set>

namespace
{
// Gives an empty string for a parameter without an ID: createXml() then skips it and readFrom()
// can't match it.
juce::String idOf (juce::AudioProcessorParameter const& parameter)
{
    if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID const*> (&parameter))
        return withId->getParameterID();
    return {};
}

} // namespace

ParameterValues captureParameterValues (juce::AudioProcessor& processor)
{
    ParameterValues values;
    const auto& parameters = processor.getParameters();
    values.reserve ((size_t) parameters.size());
    for (auto* parameter : parameters)
        values.push_back (parameter->getValue());
    return values;
}

void applyParameterValues (juce::AudioProcessor& processor, ParameterValues const& values)
{
    std::vector<std::pair<juce::AudioProcessorParameter*, float>> changes;
    const auto& parameters = processor.getParameters();

    // Values pair with parameters by position, and the comparison is exact, so an unchanged
    // parameter gets no gesture at all.
    for (size_t i = 0; i < values.size() && i < (size_t) parameters.size(); ++i)
        if (auto* parameter = parameters[(int) i]; parameter->getValue() != values[i])
            changes.emplace_back (parameter, values[i]);

    // The gestures overlap, so that a host (and the window's own history) sees one edit.
    for (auto& change : changes)
        change.first->beginChangeGesture();

    // Needs its own loop: merged with the others, each gesture would end before the next began,
    // and one edit would become several.
    for (auto& change : changes)
        change.first->setValueNotifyingHost (change.second);

    for (auto& change : changes)
        change.first->endChangeGesture();
}

CompareSlots::CompareSlots (juce::AudioProcessor& processorToUse)
    : processor (processorToUse)
{
}

CompareSlots::State CompareSlots::getState() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return state;
}

void CompareSlots::setState (State newState)
{
    const std::lock_guard<std::mutex> lock (mutex);
    state = std::move (newState);
}

int CompareSlots::getActive() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return state.active;
}

bool CompareSlots::isUsed() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return state.stored.has_value();
}

void CompareSlots::switchTo (int slot)
{
    // Captured before locking, so that no parameter code runs while the mutex is held.
    auto current = captureParameterValues (processor);
    ParameterValues target;

    {
        const std::lock_guard<std::mutex> lock (mutex);

        if (slot == state.active || slot < 0 || slot >= numSlots)
            return;

        // The target must be read before the stored set is overwritten. With slot 0 active at 0.2
        // and 0.7 stored, switching to 1 stores 0.2 and applies 0.7. With nothing stored, the
        // target equals the current values.
        target = state.stored.value_or (current);
        state.stored = std::move (current);
        state.active = slot;
    }

    // Outside the lock: the parameters' listeners may read the state.
    applyParameterValues (processor, target);
}

void CompareSlots::copy (int from, int to)
{
    if (from == to || from < 0 || from >= numSlots || to < 0 || to >= numSlots)
        return;

    auto current = captureParameterValues (processor);
    std::optional<ParameterValues> target;

    {
        const std::lock_guard<std::mutex> lock (mutex);

        // With two slots and differing arguments, a source that isn't active means the target is.
        // With slot 1 active, copy (1, 0) overwrites the stored set, while copy (0, 1) applies it
        // to the parameters.
        if (from == state.active)
            state.stored = std::move (current);
        else
            target = state.stored;
    }

    // Into the active slot: an unused slot already holds the current values.
    if (target)
        applyParameterValues (processor, *target);
}

std::unique_ptr<juce::XmlElement> CompareSlots::createXml() const
{
    // One snapshot keeps the active index and the values consistent if another thread replaces the
    // state meanwhile.
    const auto current = getState();

    if (!current.stored)
        return {};

    auto xml = std::make_unique<juce::XmlElement> (elementName);
    xml->setAttribute (activeAttribute, current.active);
    auto* slot = xml->createNewChildElement (slotElementName);
    const auto& parameters = processor.getParameters();

    for (size_t i = 0; i < current.stored->size() && i < (size_t) parameters.size(); ++i)
    {
        const auto& parameter = *parameters[(int) i];
        const auto id = idOf (parameter);

        if (id.isEmpty())
            continue;

        auto* entry = slot->createNewChildElement ("PARAM");
        entry->setAttribute ("id", id);
        entry->setAttribute (normalisedAttribute, (double) (*current.stored)[i]);
    }

    return xml;
}

std::optional<CompareSlots::State> CompareSlots::readFrom (juce::XmlElement const& root) const
{
    juce::XmlElement const* element = nullptr;

    for (auto* child : root.getChildWithTagNameIterator (elementName))
    {
        if (element != nullptr)
            return std::nullopt;
        element = child;
    }

    // An absent element is valid and yields slot 0 with nothing stored, unlike the nullopt of an
    // unreadable one.
    if (element == nullptr)
        return State{};

    const auto active = parseFiniteNumber (element->getStringAttribute (activeAttribute));

    // Requiring exactly one child also guarantees that the slot pointer below isn't null.
    if (!active || (*active != 0.0 && *active != 1.0) || element->getNumChildElements() != 1)
        return std::nullopt;

    const auto* slot = element->getFirstChildElement();
    const auto& parameters = processor.getParameters();

    if (!slot->hasTagName (slotElementName) || slot->getNumChildElements() > parameters.size())
        return std::nullopt;

    // Unnamed parameters take their defaults, as in a restored tree.
    ParameterValues values;
    // Starts with one value per parameter, so every index found below is in range and the result
    // has full length.
    for (auto* parameter : parameters)
        values.push_back (parameter->getDefaultValue());

    std::set<juce::String> seen;

    for (auto* entry : slot->getChildIterator())
    {
        const auto id = entry->getStringAttribute ("id");
        const auto value = parseFiniteNumber (entry->getStringAttribute (normalisedAttribute));

        // A set's insert reports false for an ID already present, which rejects a repeated entry.
        if (!entry->hasTagName ("PARAM") || !value || !seen.insert (id).second)
            return std::nullopt;

        int index = -1;
        // An empty ID is never matched, since it would otherwise pair with the first parameter
        // that has no ID.
        for (int i = 0; i < parameters.size() && index < 0; ++i)
            if (id.isNotEmpty() && idOf (*parameters[i]) == id)
                index = i;

        if (index < 0)
            return std::nullopt;

        // Clamped while still a double, because narrowing first could overflow: 1e300 becomes 1.0.
        values[(size_t) index] = (float) juce::jlimit (0.0, 1.0, *value);
    }

    return State{ *active == 1.0 ? 1 : 0, std::move (values) };
}
