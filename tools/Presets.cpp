// velmora-presets: writes the factory presets as the formats' own preset files, from the one
// list the window offers (source/FactoryPresets.h), each the processor's state after the preset
// is applied to it:
//   velmora-presets lv2 BUNDLE     presets.ttl in the LV2 bundle; the manifest's entries on stdout
//   velmora-presets vst3 FOLDER    one NAME.vstpreset per preset
//   velmora-presets files FOLDER   one NAME.velmora per preset, as the window saves user presets

#include "FactoryPresets.h"
#include "PluginProcessor.h"
#include "PresetFiles.h"
#include "RenderError.h"
#include "ToolFiles.h"

#include <iostream>

namespace
{
juce::MemoryBlock stateAfter (const FactoryPreset& preset)
{
    VelmoraAudioProcessor processor;
    const auto state = preset.makeState (processor.parameters.apvts->state.getType().toString());
    processor.applyPreset (*state, preset.name);
    dispatchPendingMessages();

    juce::MemoryBlock chunk;
    processor.getStateInformation (chunk);
    return chunk;
}

// "Drum Smash (Parallel)" -> "drum-smash-parallel".
juce::String slugOf (const juce::String& name)
{
    juce::String slug;
    for (auto c : name.toLowerCase())
    {
        if (juce::CharacterFunctions::isLetterOrDigit (c))
            slug += juce::String::charToString (c);
        else if (slug.isNotEmpty() && !slug.endsWithChar ('-'))
            slug += "-";
    }
    return slug.trimCharactersAtEnd ("-");
}

juce::String turtleString (const juce::String& text)
{
    return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
}

void writeFile (const juce::File& file, const void* data, size_t size)
{
    if (!file.replaceWithData (data, size))
        throw ioFailure ("cannot write " + describe (file));
}

// The bundle's presets.ttl: per preset, its state as JUCE's LV2 client stores it (the chunk in
// JUCE's base64, under the plug-in's StateString key), which the client's restore reads back.
int writeLv2 (const juce::File& bundle)
{
    const juce::String plugin (JucePlugin_LV2URI);
    juce::String presets ("@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                          "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
                          "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
                          "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n");
    juce::String manifest;

    for (const auto& preset : getFactoryPresets())
    {
        const auto uri = "<" + plugin + "/presets/" + slugOf (preset.name) + ">";
        const auto head = "\n" + uri + "\n\ta pset:Preset ;\n\tlv2:appliesTo <" + plugin + "> ;\n\trdfs:label " + turtleString (preset.name) + " ;\n";
        presets << head << "\trdfs:comment " << turtleString (preset.purpose) << " ;\n"
                << "\tstate:state [\n\t\t<" << plugin << ":StateString> " << turtleString (stateAfter (preset).toBase64Encoding()) << "\n\t] .\n";
        manifest << head << "\trdfs:seeAlso <presets.ttl> .\n";
    }

    if (!bundle.isDirectory())
        throw badInput ("no LV2 bundle at " + describe (bundle));

    writeFile (bundle.getChildFile ("presets.ttl"), presets.toRawUTF8(), presets.getNumBytesAsUTF8());
    std::cout << manifest;
    return 0;
}

// A .vstpreset as the VST3 SDK's preset file lays it out: a header with the component's class
// ID, the 'Comp' chunk (the component state as JUCE's VST3 wrapper writes and reads it) and the
// chunk list.
juce::MemoryBlock makeVstPreset (const juce::MemoryBlock& chunk)
{
    // The wrapper's own state: the processor's chunk, then its private data (the bypass switch,
    // off), that data's size and the identifier that marks it.
    juce::MemoryOutputStream component;
    component.write (chunk.getData(), chunk.getSize());
    component.writeInt64 (0);
    juce::MemoryOutputStream privateData;
    juce::ValueTree bypass ("JUCEPrivateData");
    bypass.setProperty ("Bypass", false, nullptr);
    bypass.writeToStream (privateData);
    component.write (privateData.getData(), privateData.getDataSize());
    component.writeInt64 ((juce::int64) privateData.getDataSize());
    component << "JUCEPrivateData";

    // JUCE's VST3 component class ID, printed as the SDK prints a FUID.
    const auto classId = juce::String::toHexString ((juce::int64) 0xABCDEF019182FAEBLL).paddedLeft ('0', 16)
                         + juce::String::toHexString ((int) JucePlugin_ManufacturerCode).paddedLeft ('0', 8)
                         + juce::String::toHexString ((int) JucePlugin_PluginCode).paddedLeft ('0', 8);
    jassert (classId.length() == 32);

    constexpr juce::int64 headerSize = 4 + 4 + 32 + 8;
    const auto componentSize = (juce::int64) component.getDataSize();

    juce::MemoryOutputStream file;
    file.write ("VST3", 4);
    file.writeInt (1);
    file.write (classId.toUpperCase().toRawUTF8(), 32);
    file.writeInt64 (headerSize + componentSize);
    file.write (component.getData(), component.getDataSize());
    file.write ("List", 4);
    file.writeInt (1);
    file.write ("Comp", 4);
    file.writeInt64 (headerSize);
    file.writeInt64 (componentSize);
    return file.getMemoryBlock();
}

int writeVst3 (const juce::File& folder)
{
    if (!folder.createDirectory())
        throw ioFailure ("cannot create " + describe (folder));

    for (const auto& preset : getFactoryPresets())
    {
        const auto data = makeVstPreset (stateAfter (preset));
        writeFile (folder.getChildFile (juce::String (preset.name) + ".vstpreset"), data.getData(), data.getSize());
    }

    return 0;
}

// The state files that velmora-render --state reads and the window loads.
int writeStateFiles (const juce::File& folder)
{
    if (!folder.createDirectory())
        throw ioFailure ("cannot create " + describe (folder));

    for (const auto& preset : getFactoryPresets())
    {
        const auto chunk = stateAfter (preset);
        writeFile (folder.getChildFile (juce::String (preset.name) + presetFileExtension), chunk.getData(), chunk.getSize());
    }

    return 0;
}

int run (const juce::StringArray& arguments)
{
    const juce::StringArray commands{ "lv2", "vst3", "files" };
    if (arguments.size() != 2 || !commands.contains (arguments[0]))
        throw badInput ("usage: velmora-presets lv2 BUNDLE | vst3 FOLDER | files FOLDER");

    const auto target = juce::File::getCurrentWorkingDirectory().getChildFile (arguments[1]);
    if (arguments[0] == "lv2")
        return writeLv2 (target);
    return arguments[0] == "vst3" ? writeVst3 (target) : writeStateFiles (target);
}
} // namespace

int main (int argc, char* argv[])
{
    return runTool ("velmora-presets", argc, argv, run);
}
