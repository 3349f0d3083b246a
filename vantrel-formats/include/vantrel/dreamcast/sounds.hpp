#pragma once
// The PC effect.rom and bgm.rom built from the Dreamcast sound archives: effects chosen per
// sound code by the Dreamcast program's table from EFFECT1.ROM (AICA ADPCM, decoded to 8-bit
// PCM) or EFFECT2.ROM (already in the PC form), music decoded from BGM.ROM's stereo ADPCM.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "vantrel/formats/format_error.hpp"

namespace vantrel::dreamcast {

// Where the Dreamcast program keeps its sound table, and its size: 408 u16 codes.
inline constexpr std::uint32_t kDcSoundTableVa = 0x9830C;
inline constexpr std::size_t kDcSoundTableBytes = 816;

// `table` is at least the 816 bytes of the sound table; only those are read. The archives'
// errors pass through; the table's are `Invalid` "Dreamcast sound table".
std::expected<std::vector<std::uint8_t>, FormatError> convert_dc_effects(
    std::span<const std::uint8_t> effect1, std::span<const std::uint8_t> effect2,
    std::span<const std::uint8_t> table);

// Each member's blocks of 8192 bytes alternate between the two channels; the frames run as
// long as the shorter channel.
std::expected<std::vector<std::uint8_t>, FormatError> convert_dc_bgm(std::span<const std::uint8_t> bgm);

}  // namespace vantrel::dreamcast
