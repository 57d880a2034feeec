// The LV2 build's entry point: JUCE's descriptor, with what hosts give at instantiation made
// into what JUCE's client insists on, and a spare atom output for hosts that connect none. The build renames JUCE's lv2_descriptor to juceLv2Descriptor in this target, so
// the name is free again here.
#undef lv2_descriptor

#include "Lv2Entry.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" const LV2_Descriptor* juceLv2Descriptor (uint32_t index);

namespace
{
const LV2_Descriptor& juceDescriptor()
{
    static const LV2_Descriptor* const descriptor = juceLv2Descriptor (0);
    return *descriptor;
}

const LV2_Feature* findFeature (const LV2_Feature* const* features, const char* uri)
{
    for (auto* const* feature = features; feature != nullptr && *feature != nullptr; ++feature)
        if (std::strcmp ((*feature)->URI, uri) == 0)
            return *feature;
    return nullptr;
}

/** A URID map for hosts that give none (lv2apply gives no features at all), which JUCE needs to
    run at all. One for the process: instances made with it may share URIDs. */
class OwnUridMap
{
public:
    static LV2_URID_Map* feature()
    {
        static OwnUridMap map;
        return &map.mapFeature;
    }

private:
    static LV2_URID map (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& self = *static_cast<OwnUridMap*> (handle);
        const std::scoped_lock lock (self.mutex);
        const auto [entry, added] = self.urids.emplace (uri, static_cast<LV2_URID> (self.urids.size() + 1));
        return entry->second;
    }

    std::mutex mutex;
    std::map<std::string, LV2_URID> urids;
    LV2_URID_Map mapFeature{ this, map };
};

/** The block length JUCE prepares for when the host names none: hosts without options
    (lv2apply) run short blocks, and a longer block than announced still works, only allocating. */
constexpr std::int32_t defaultMaxBlockLength = 4096;

/** The host's options, with an integer option whose size is the other integer's width retyped
    to that width: Audacity passes its block lengths as 8-byte atom:Int values, and JUCE refuses
    to instantiate unless the size matches the type. Read up to the terminator that JUCE stops
    at (a null value), and terminated the same way; a maximum block length is added if the host
    gives none. */
std::vector<LV2_Options_Option> adaptedOptions (const LV2_Options_Option* options, const LV2_URID_Map& map)
{
    const auto intType = map.map (map.handle, LV2_ATOM__Int);
    const auto longType = map.map (map.handle, LV2_ATOM__Long);
    const auto maxBlockLength = map.map (map.handle, LV2_BUF_SIZE__maxBlockLength);

    std::vector<LV2_Options_Option> result;
    auto hasMaxBlockLength = false;
    for (auto* option = options; option != nullptr && option->value != nullptr; ++option)
    {
        auto copy = *option;
        if (copy.type == intType && copy.size == sizeof (std::int64_t))
            copy.type = longType;
        else if (copy.type == longType && copy.size == sizeof (std::int32_t))
            copy.type = intType;
        hasMaxBlockLength = hasMaxBlockLength || copy.key == maxBlockLength;
        result.push_back (copy);
    }
    if (!hasMaxBlockLength)
        result.push_back ({ LV2_OPTIONS_INSTANCE, 0, maxBlockLength, sizeof (std::int32_t), intType, &defaultMaxBlockLength });
    result.push_back (LV2_Options_Option{});
    return result;
}

/** JUCE writes parameter changes into the atom output after every run and cannot run without
    one; hosts may leave that port unconnected (it is optional in the bundle). Each instance
    gets a spare sequence, connected at instantiation and whenever the host connects none. */
struct SpareOutput
{
    // 8-byte units: atom sequences are 64-bit aligned.
    std::vector<std::uint64_t> storage = std::vector<std::uint64_t> (lv2entry::spareOutputBytes / sizeof (std::uint64_t));

    void* data()
    {
        auto* sequence = reinterpret_cast<LV2_Atom*> (storage.data());
        sequence->size = static_cast<std::uint32_t> (lv2entry::spareOutputBytes - sizeof (LV2_Atom));
        sequence->type = 0;
        return storage.data();
    }
};

/** The spares by instance. connect_port may come on the audio thread, so finding a spare takes
    no lock: a slot is claimed with a compare-and-swap, its spare set, and only then its owner
    published; instantiate and cleanup, never on the audio thread, are the only writers. */
class SpareOutputs
{
public:
    /** False when every slot is taken. */
    bool add (LV2_Handle instance, std::unique_ptr<SpareOutput> spare)
    {
        for (auto& slot : slots)
        {
            LV2_Handle expected = nullptr;
            if (!slot.owner.compare_exchange_strong (expected, claimed(), std::memory_order_acquire))
                continue;

            slot.spare = std::move (spare);
            slot.owner.store (instance, std::memory_order_release);
            return true;
        }
        return false;
    }

    void* find (LV2_Handle instance) const noexcept
    {
        for (const auto& slot : slots)
            if (slot.owner.load (std::memory_order_acquire) == instance)
                return slot.spare->data();
        return nullptr;
    }

    void remove (LV2_Handle instance) noexcept
    {
        for (auto& slot : slots)
        {
            if (slot.owner.load (std::memory_order_acquire) != instance)
                continue;

            slot.spare.reset();
            slot.owner.store (nullptr, std::memory_order_release);
            return;
        }
    }

private:
    // Marks a slot being filled; never an instance's address.
    static LV2_Handle claimed() noexcept { return reinterpret_cast<LV2_Handle> (static_cast<std::uintptr_t> (1)); }

    struct Slot
    {
        std::atomic<LV2_Handle> owner{ nullptr };
        std::unique_ptr<SpareOutput> spare;
    };

    // Far more instances than any session holds; a process beyond it gets no new instance.
    std::array<Slot, 4096> slots;
};

SpareOutputs& spareOutputs()
{
    static SpareOutputs outputs;
    return outputs;
}

LV2_Handle instantiate (const LV2_Descriptor* descriptor, double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
{
    // A rate that is no rate would reach the filters' coefficients.
    if (!(std::isfinite (sampleRate) && sampleRate > 0.0))
        return nullptr;

    const auto* mapGiven = findFeature (features, LV2_URID__map);
    const auto* optionsGiven = findFeature (features, LV2_OPTIONS__options);
    const auto* map = mapGiven != nullptr && mapGiven->data != nullptr ? static_cast<const LV2_URID_Map*> (mapGiven->data) : OwnUridMap::feature();

    const auto options = adaptedOptions (optionsGiven != nullptr ? static_cast<const LV2_Options_Option*> (optionsGiven->data) : nullptr, *map);
    const LV2_Feature optionsFeature{ LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (options.data()) };
    const LV2_Feature mapFeature{ LV2_URID__map, const_cast<LV2_URID_Map*> (map) };
    const LV2_Feature boundedFeature{ LV2_BUF_SIZE__boundedBlockLength, nullptr };

    // The host's features with the options replaced, and what JUCE insists on added if missing.
    std::vector<const LV2_Feature*> adapted;
    for (auto* const* feature = features; feature != nullptr && *feature != nullptr; ++feature)
        adapted.push_back (*feature == optionsGiven ? &optionsFeature : *feature);
    if (optionsGiven == nullptr)
        adapted.push_back (&optionsFeature);
    if (mapGiven == nullptr || mapGiven->data == nullptr)
        adapted.push_back (&mapFeature);
    if (findFeature (features, LV2_BUF_SIZE__boundedBlockLength) == nullptr)
        adapted.push_back (&boundedFeature);
    adapted.push_back (nullptr);

    // JUCE keeps nothing of the features beyond this call but the map, which outlives it.
    auto* instance = juceDescriptor().instantiate (descriptor, sampleRate, bundlePath, adapted.data());
    if (instance == nullptr)
        return nullptr;

    auto spare = std::make_unique<SpareOutput>();
    juceDescriptor().connect_port (instance, lv2entry::atomOutputPort, spare->data());
    if (!spareOutputs().add (instance, std::move (spare)))
    {
        juceDescriptor().cleanup (instance);
        return nullptr;
    }
    return instance;
}

void connectPort (LV2_Handle instance, uint32_t port, void* data)
{
    if (port == lv2entry::atomOutputPort && data == nullptr)
        data = spareOutputs().find (instance);
    juceDescriptor().connect_port (instance, port, data);
}

void cleanup (LV2_Handle instance)
{
    juceDescriptor().cleanup (instance);
    spareOutputs().remove (instance);
}
} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    if (index != 0 || juceLv2Descriptor (0) == nullptr)
        return nullptr;

    // Everything else is JUCE's own: the instance handle stays JUCE's, so its state interface
    // and its editor (which reaches the instance through instance-access) see what they expect.
    static const LV2_Descriptor descriptor = []
    {
        auto copy = juceDescriptor();
        copy.instantiate = instantiate;
        copy.connect_port = connectPort;
        copy.cleanup = cleanup;
        return copy;
    }();
    return &descriptor;
}
