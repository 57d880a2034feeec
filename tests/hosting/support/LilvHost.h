#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

/** The built LV2 bundle loaded through lilv alone, as lilv-based hosts (lv2apply, Audacity,
    jalv) load it: the world knows only this bundle, and the features are the test's own. */
namespace testsupport::lilvhost
{

/** A URID map as hosts keep one. */
class UridMap
{
public:
    LV2_URID operator() (const char* uri)
    {
        return urids.emplace (uri, static_cast<LV2_URID> (urids.size() + 1)).first->second;
    }

    LV2_URID_Map feature{ this, [] (LV2_URID_Map_Handle handle, const char* uri)
                          { return (*static_cast<UridMap*> (handle)) (uri); } };

private:
    std::map<std::string, LV2_URID> urids;
};

struct NodeDeleter
{
    void operator() (LilvNode* node) const { lilv_node_free (node); }
};
using Node = std::unique_ptr<LilvNode, NodeDeleter>;

class World
{
public:
    World()
    {
        const Node bundleUri{ lilv_new_file_uri (world, nullptr, (juce::File (VELMORA_LV2_DIR).getFullPathName() + "/").toRawUTF8()) };
        lilv_world_load_bundle (world, bundleUri.get());
        const Node pluginUri{ lilv_new_uri (world, VELMORA_LV2_URI) };
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), pluginUri.get());
    }

    ~World() { lilv_world_free (world); }

    Node uri (const char* text) const { return Node{ lilv_new_uri (world, text) }; }

    /** Every object of (subject, predicate). */
    std::vector<Node> objects (const LilvNode* subject, const char* predicate) const
    {
        const auto property = uri (predicate);
        std::vector<Node> result;
        auto* nodes = lilv_world_find_nodes (world, subject, property.get(), nullptr);
        LILV_FOREACH (nodes, it, nodes)
        result.emplace_back (lilv_node_duplicate (lilv_nodes_get (nodes, it)));
        lilv_nodes_free (nodes);
        return result;
    }

    /** The one object of (subject, predicate), or null. */
    Node object (const LilvNode* subject, const char* predicate) const
    {
        const auto property = uri (predicate);
        return Node{ lilv_world_get (world, subject, property.get(), nullptr) };
    }

    LilvWorld* const world = lilv_world_new();
    const LilvPlugin* plugin = nullptr;

    JUCE_DECLARE_NON_COPYABLE (World)
};

/** How a host passes the block lengths: their atom type and their size in bytes. */
struct BlockLengthOptions
{
    const char* type; // LV2_ATOM__Int or LV2_ATOM__Long; null: no options feature at all
    std::uint32_t size;
};

/** The features a host gives: urid:map, boundedBlockLength and the block-length options as
    `options` says (or none of these three when options.type is null, as lv2apply gives none). */
class Features
{
public:
    Features (UridMap& map, const BlockLengthOptions& options, std::int64_t blockLength)
    {
        if (options.type == nullptr)
        {
            list.push_back (nullptr);
            return;
        }

        value = blockLength; // the low four bytes hold the value as int32 on this little-endian machine
        const auto type = map (options.type);
        for (const auto* key : { LV2_BUF_SIZE__minBlockLength, LV2_BUF_SIZE__maxBlockLength, LV2_BUF_SIZE__sequenceSize })
            optionArray.push_back ({ LV2_OPTIONS_INSTANCE, 0, map (key), options.size, type, &value });
        optionArray.push_back ({ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });

        mapFeature = { LV2_URID__map, &map.feature };
        optionsFeature = { LV2_OPTIONS__options, optionArray.data() };
        boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        list = { &mapFeature, &optionsFeature, &boundedFeature, nullptr };
    }

    const LV2_Feature* const* get() const { return list.data(); }

private:
    std::int64_t value = 0;
    std::vector<LV2_Options_Option> optionArray;
    LV2_Feature mapFeature{}, optionsFeature{}, boundedFeature{};
    std::vector<const LV2_Feature*> list;

    JUCE_DECLARE_NON_COPYABLE (Features)
};

/** One patch:Set of a plug-in property to a float, as a one-event atom sequence. */
struct PatchSetSequence
{
    LV2_Atom_Sequence sequence;
    LV2_Atom_Event event;
    LV2_Atom_Object_Body object;
    LV2_Atom_Property_Body propertyKey;
    LV2_URID property;
    std::uint32_t padding0;
    LV2_Atom_Property_Body valueKey;
    float value;
    std::uint32_t padding1;

    PatchSetSequence (UridMap& map, const char* propertyUri, float newValue)
    {
        static_assert (sizeof (PatchSetSequence) == sizeof (LV2_Atom_Sequence) + sizeof (LV2_Atom_Event) + sizeof (LV2_Atom_Object_Body) + 2 * (sizeof (LV2_Atom_Property_Body) + 8));
        const auto eventBodySize = static_cast<std::uint32_t> (sizeof (PatchSetSequence) - offsetof (PatchSetSequence, object));
        sequence = { { static_cast<std::uint32_t> (sizeof (PatchSetSequence) - sizeof (LV2_Atom)), map (LV2_ATOM__Sequence) }, { 0, 0 } };
        event.time.frames = 0;
        event.body = { eventBodySize, map (LV2_ATOM__Object) };
        object = { 0, map (LV2_PATCH__Set) };
        propertyKey = { map (LV2_PATCH__property), 0, { sizeof (LV2_URID), map (LV2_ATOM__URID) } };
        property = map (propertyUri);
        padding0 = 0;
        valueKey = { map (LV2_PATCH__value), 0, { sizeof (float), map (LV2_ATOM__Float) } };
        value = newValue;
        padding1 = 0;
    }
};

/** The plug-in's saved state as the host's state:interface saves it: JUCE's base64 of the
    processor's chunk, turned back into the XML of the parameter tree. */
inline std::unique_ptr<juce::XmlElement> savedState (const LilvInstance* instance)
{
    const auto* state = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
    if (state == nullptr)
        return {};

    juce::String text;
    const auto store = [] (LV2_State_Handle handle, uint32_t, const void* value, size_t size, uint32_t, uint32_t)
    {
        *static_cast<juce::String*> (handle) = juce::String::fromUTF8 (static_cast<const char*> (value), static_cast<int> (size));
        return LV2_STATE_SUCCESS;
    };
    state->save (lilv_instance_get_handle (instance), store, &text, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);

    juce::MemoryBlock chunk;
    if (!chunk.fromBase64Encoding (text))
        return {};
    return juce::AudioProcessor::getXmlFromBinary (chunk.getData(), static_cast<int> (chunk.getSize()));
}

} // namespace testsupport::lilvhost
