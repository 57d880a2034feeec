// VST 2.4 interface for JUCE's VST wrapper and VST host, built on the free FST headers.
//
// FST leaves two things unusable for JUCE:
// - VstSpeakerArrangement ends in a flexible array, while JUCE allocates and copies it with eight
//   inline speaker entries; with FST's layout a host asking for speaker arrangements writes past
//   the end of the allocation.
// - the pin flags kVstPinIsActive, kVstPinIsStereo and kVstPinUseSpeaker are 0, so a host sees
//   inactive, unpaired mono pins.
// - VstPinProperties lacks the trailing reserved bytes, so JUCE's terminated short label ends one
//   byte past the host's structure.
// The FST names are moved aside while the header is read and replaced by the ABI definitions.
#pragma once

#define FST_DONT_DEPRECATE_UNKNOWN 1
#define VstSpeakerArrangement FstFlexibleSpeakerArrangement
#define VstPinProperties FstShortPinProperties
#define kVstPinIsActive fstUnknownPinIsActive
#define kVstPinIsStereo fstUnknownPinIsStereo
#define kVstPinUseSpeaker fstUnknownPinUseSpeaker

#include <pluginterfaces/fst/aeffect.h>

#undef VstSpeakerArrangement
#undef VstPinProperties
#undef kVstPinIsActive
#undef kVstPinIsStereo
#undef kVstPinUseSpeaker

enum
{
    kVstPinIsActive = 1 << 0,
    kVstPinIsStereo = 1 << 1,
    kVstPinUseSpeaker = 1 << 2
};

struct VstSpeakerArrangement
{
    VstInt32 type;
    VstInt32 numChannels;
    VstSpeakerProperties speakers[8];
};

struct VstPinProperties
{
    char label[64];
    VstInt32 flags;
    VstInt32 arrangementType;
    char shortLabel[8];
    char future[48];
};
