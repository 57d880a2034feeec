#pragma once

#include <cstddef>
#include <cstdint>

/** Facts about the LV2 build that its entry point and its tests share. */
namespace lv2entry
{

/** JUCE numbers the ports: the four audio inputs (main pair, side-chain pair), the two audio
    outputs, then the atom input and the atom output. */
inline constexpr std::uint32_t atomInputPort = 6;
inline constexpr std::uint32_t atomOutputPort = 7;

/** What the entry point gives JUCE as the atom output when the host connects none: more than
    the bundle's rsz:minimumSize (72 bytes per parameter and 8 KiB). */
inline constexpr std::size_t spareOutputBytes = 32768;

} // namespace lv2entry
