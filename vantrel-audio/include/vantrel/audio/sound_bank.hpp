#pragma once
// Every sound the game can play: the effects of effect.rom and the music tracks of bgm.rom,
// both files kept whole in memory and read by the mixer as they stand. Immutable once loaded
// and shared by reference count between the game thread and the audio thread.
//
// Sound ids: 1 to 406 are effect entries id - 1, 407 to 424 music tracks id - 407; 0, 425
// and up, and ids whose entry the archive lacks, name no sound.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "vantrel/audio/sound_error.hpp"

namespace vantrel::audio {

inline constexpr std::uint16_t kFirstEffectId = 1;
inline constexpr std::uint16_t kLastEffectId = 406;
inline constexpr std::uint16_t kFirstTrackId = 407;
inline constexpr std::uint16_t kLastTrackId = 424;
inline constexpr std::uint32_t kTrackRate = 44100;  // Hz, every music track

// One effect: unsigned 8-bit mono samples.
struct EffectSlot {
    std::uint64_t offset = 0;  // of the first sample in the effect data (entry offset + 16)
    std::uint64_t length = 0;  // samples
    std::uint32_t rate = 0;    // Hz
    std::uint32_t loop_start = 0;
    // One past the loop's last sample; 0: the effect does not loop (loop_start is 0 too).
    std::uint32_t loop_end = 0;
    bool operator==(const EffectSlot&) const = default;
};

// One music track: 16-bit signed little-endian stereo frames, left first, at 44,100 Hz.
struct BgmTrack {
    std::uint64_t offset = 0;  // of the first frame in the music data
    std::uint64_t frames = 0;
    std::uint16_t sound_id = 0;  // 407 + the track's index
    bool loops = false;          // only track 7 (sound id 414) restarts at its end
    bool operator==(const BgmTrack&) const = default;
};

class SoundBank {
public:
    // Reads "effect.rom", then "bgm.rom", from `folder` (names regardless of ASCII case) and
    // parses both. All or nothing.
    static std::expected<std::shared_ptr<const SoundBank>, SoundError> load(
        const std::filesystem::path& folder);
    // The bank over the two files' bytes.
    static std::expected<SoundBank, SoundError> parse(std::vector<std::uint8_t> effect_data,
                                                      std::vector<std::uint8_t> music_data);

    bool contains(std::uint16_t id) const;
    // The slot's samples: effect data [offset, offset + length).
    std::span<const std::uint8_t> effect_samples(const EffectSlot& slot) const;
    // Frame `index` (below the track's frames) as (left, right), each sample / 32768.
    std::pair<float, float> track_frame(const BgmTrack& track, std::uint64_t index) const;

    std::vector<std::uint8_t> effect_data;
    std::vector<EffectSlot> effects;  // in archive order
    std::vector<std::uint8_t> music_data;
    std::vector<BgmTrack> tracks;  // in archive order
};

// The value an effect sample byte plays as, on both channels: (b - 128) / 128.
inline float effect_sample_value(std::uint8_t b) {
    return static_cast<float>(static_cast<int>(b) - 128) / 128.0f;
}
// The value a music sample plays as.
inline float track_sample_value(std::int16_t v) { return static_cast<float>(v) / 32768.0f; }

// The whole file of `folder` whose name equals `name` with ASCII letters folded, the first
// such in the system's listing order. Names that are not UTF-8 are passed over; non-ASCII
// letters are compared as they are.
std::expected<std::vector<std::uint8_t>, SoundError> read_named_file(
    const std::filesystem::path& folder, std::string_view name);

}  // namespace vantrel::audio
