#pragma once
// The members of `effect.rom` (8-bit mono sound effects) and `bgm.rom` (16-bit stereo music at
// 44,100 Hz), and the WAV writer the tools export them with.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "vantrel/formats/format_error.hpp"

namespace vantrel {

// Sound ids 1 to 406 are effect.rom members 0 to 405; 407 and up are bgm.rom members.
inline constexpr std::uint16_t kFirstBgmSoundId = 407;
// The one music track that loops (member 7).
inline constexpr std::uint16_t kLoopedBgmSoundId = 414;

// Borrows the member's bytes.
struct EffectEntry {
    std::span<const std::uint8_t> data;  // unsigned 8-bit mono samples
    std::uint32_t rate = 0;              // Hz
    bool looped = false;                 // loop_end != 0
    std::uint32_t loop_start = 0;        // first sample of the loop
    std::uint32_t loop_end = 0;          // sample just past the loop

    static std::expected<EffectEntry, FormatError> parse(std::span<const std::uint8_t> member);
};

// Borrows the member's bytes.
struct BgmEntry {
    std::span<const std::uint8_t> data;  // 16-bit little-endian stereo PCM at 44,100 Hz
    std::uint16_t id = 0;                // the track's sound id: 407 + member index
    bool looped = false;
};

std::expected<std::vector<EffectEntry>, FormatError> read_effect_rom(
    std::span<const std::uint8_t> bytes);
std::expected<std::vector<BgmEntry>, FormatError> read_bgm_rom(std::span<const std::uint8_t> bytes);

// A 44-byte PCM WAV header followed by `data` unchanged.
std::vector<std::uint8_t> write_wav(std::span<const std::uint8_t> data, std::uint32_t rate,
                                    std::uint16_t channels, std::uint16_t bits);

}  // namespace vantrel
