#pragma once
// The two 64-bit words that cross from the game thread to the audio thread: a command for the
// mixer, and the output settings.

#include <bit>
#include <cstdint>

namespace vantrel::audio {

enum class SoundCommandKind : std::uint8_t {
    Play = 0,
    Release = 1,
    StopAll = 2,
    SetPitch = 3,
    SetVolume = 4,
    Pause = 5,
};

// Bits 0-7 kind, 8-15 flag (Pause only: 1 pauses, 0 resumes), 16-31 sound id, 32-47 value
// (the pitch, or the volume 0..127); bits 48-63 are zero.
struct SoundCommand {
    std::uint32_t head = 0;  // kind | flag << 8 | id << 16
    std::uint16_t value = 0;

    static constexpr SoundCommand make(SoundCommandKind kind, std::uint16_t id,
                                       std::uint16_t value = 0, std::uint8_t flag = 0) {
        return SoundCommand{static_cast<std::uint32_t>(kind) | std::uint32_t{flag} << 8 |
                                std::uint32_t{id} << 16,
                            value};
    }
    static constexpr SoundCommand from_word(std::uint64_t w) {
        return SoundCommand{static_cast<std::uint32_t>(w), static_cast<std::uint16_t>(w >> 32)};
    }

    constexpr std::uint64_t word() const { return std::uint64_t{head} | std::uint64_t{value} << 32; }
    // The kind byte as sent; a word from elsewhere may hold a byte no kind has.
    constexpr std::uint8_t kind_byte() const { return static_cast<std::uint8_t>(head); }
    constexpr std::uint8_t flag() const { return static_cast<std::uint8_t>(head >> 8); }
    constexpr std::uint16_t id() const { return static_cast<std::uint16_t>(head >> 16); }

    bool operator==(const SoundCommand&) const = default;
};

// Bits 0-31 the master volume's f32 bits (1.0 full), 32-39 the resampler (0 nearest, 1 linear,
// 2 sinc), 40-47 smooth volume, 48-55 mono, 56-63 extra voices (24 more effect voices).
struct OutputSettings {
    float master_volume = 1.0f;
    std::uint8_t resampler = 0;
    std::uint8_t smooth_volume = 0;
    std::uint8_t mono = 0;
    std::uint8_t extra_voices = 0;

    constexpr std::uint64_t word() const {
        return std::uint64_t{std::bit_cast<std::uint32_t>(master_volume)} |
               std::uint64_t{resampler} << 32 | std::uint64_t{smooth_volume} << 40 |
               std::uint64_t{mono} << 48 | std::uint64_t{extra_voices} << 56;
    }
    static constexpr OutputSettings from_word(std::uint64_t w) {
        return OutputSettings{std::bit_cast<float>(static_cast<std::uint32_t>(w)),
                              static_cast<std::uint8_t>(w >> 32), static_cast<std::uint8_t>(w >> 40),
                              static_cast<std::uint8_t>(w >> 48), static_cast<std::uint8_t>(w >> 56)};
    }

    // Compared by the word, so that a NaN volume equals itself.
    bool operator==(const OutputSettings& o) const { return word() == o.word(); }
};

}  // namespace vantrel::audio
