#pragma once
// The resampler choice, the rules of which sample follows which in a sound, and the nearest
// and linear interpolations. A source's position is an integer sample index and a fraction in
// [0, 1); it advances by source rate / output rate per output frame (decided by the mixer).

#include <cstdint>
#include <optional>
#include <string_view>

#include "vantrel/audio/sound_bank.hpp"

namespace vantrel::audio {

// One choice for the whole mixer; byte 4 of the output settings word.
class Resampler {
public:
    enum Value : std::uint8_t { Nearest = 0, Linear = 1, Sinc = 2 };

    constexpr Resampler(Value v = Nearest) : v_(v) {}  // NOLINT: a value of the enumeration
    constexpr operator Value() const { return v_; }     // NOLINT: switch over the variants

    // "nearest", "linear" or "sinc", trimmed of white space and in any ASCII case.
    static std::optional<Resampler> parse(std::string_view text);
    // The byte of the settings word; none for a byte no variant has.
    static std::optional<Resampler> from_byte(std::uint8_t b);
    constexpr std::uint8_t byte() const { return v_; }
    std::string_view text() const;

private:
    Value v_;
};

struct StereoFrame {
    float left = 0.0f;
    float right = 0.0f;
    bool operator==(const StereoFrame&) const = default;
};

// The sample after sample `p`, or none when the source ends there. An effect jumps from
// its loop's last sample back to the loop start; a looping track from its last frame to 0.
std::optional<std::uint64_t> next_effect_sample(const EffectSlot& slot, std::uint64_t p);
std::optional<std::uint64_t> next_track_frame(const BgmTrack& track, std::uint64_t p);

// One effect or one track of a bank, as the resamplers read it. Borrows the bank.
class SoundSource {
public:
    static SoundSource effect(const SoundBank& bank, const EffectSlot& slot);
    static SoundSource track(const SoundBank& bank, const BgmTrack& track);

    // An effect plays the same value on both channels.
    bool mono() const { return effect_ != nullptr; }
    std::uint64_t length() const;  // samples or frames
    // Sample `p` (below length()).
    StereoFrame frame(std::uint64_t p) const;
    std::optional<std::uint64_t> next(std::uint64_t p) const;

private:
    SoundSource(const SoundBank* bank, const EffectSlot* e, const BgmTrack* t)
        : bank_(bank), effect_(e), track_(t) {}
    const SoundBank* bank_;
    const EffectSlot* effect_;
    const BgmTrack* track_;
};

// The sample at the current index.
StereoFrame nearest_frame(const SoundSource& source, std::uint64_t index);
// Between the current sample and the one the step rules give after it (silence when the
// source ends there); the current sample itself when the fraction is exactly 0.
StereoFrame linear_frame(const SoundSource& source, std::uint64_t index, double fraction);

}  // namespace vantrel::audio
