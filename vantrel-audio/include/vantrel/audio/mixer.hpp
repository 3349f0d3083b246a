#pragma once
// The voice machine of the audio thread: 34 voices play the bank's effects and tracks, each at
// its own rate through the chosen resampler, with the volume table's gain, the 5 ms ramp,
// pause and release; the external stream mixes in; then mono, master volume and clip.
//
// Every member is called on one thread (the audio callback's, or the tools' own). Mixing
// allocates nothing.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "vantrel/audio/external_stream.hpp"
#include "vantrel/audio/resampler.hpp"
#include "vantrel/audio/sample_window.hpp"
#include "vantrel/audio/sinc_table.hpp"
#include "vantrel/audio/sound_bank.hpp"
#include "vantrel/audio/sound_command.hpp"
#include "vantrel/audio/sound_tables.hpp"

namespace vantrel::audio {

inline constexpr std::size_t kVoices = 34;
inline constexpr std::size_t kEffectVoices = 8;        // 0 to 7
inline constexpr std::size_t kFirstTrackVoice = 8;     // 8 and 9
inline constexpr std::size_t kFirstExtraVoice = 10;    // 10 to 33, with extra voices on
inline constexpr std::uint64_t kEffectTail = 4096;     // input samples
inline constexpr std::uint64_t kTrackTail = 8192;
inline constexpr std::uint32_t kMinVoiceRate = 100;    // Hz
inline constexpr std::uint32_t kMaxVoiceRate = 100000;
// Frames an external stream's window takes in before it is heard: index 15 is the current one.
inline constexpr std::uint64_t kExternalPriming = 17;

// The gain of a volume product v = (table byte / 127) × (command volume / 127): an attenuation
// of (1 − v) × 100 dB in whole hundredths, silence from 100 dB on, never above 1.
float volume_gain(double v);

enum class VoiceKind : std::uint8_t { Effect, Track };

struct Voice {
    VoiceKind kind = VoiceKind::Effect;
    std::uint64_t index = 0;  // into the bank's effects or tracks
    bool ended = false;       // the source has run out: the silent tail plays
    std::uint64_t tail = 0;   // consumed count at which an ended voice is freed
    SampleWindow window;
    std::uint64_t position = 0;  // sample (effect) or frame (track)
    double fraction = 0.0;       // in [0, 1)
    // Whole input samples stepped since the start or the release jump.
    std::uint64_t consumed = 0;
    std::uint32_t rate = 0;  // Hz
    float target_gain = 0.0f;
    float current_gain = 0.0f;
    std::uint16_t id = 0;  // 0: free
    std::int16_t pitch_value = 0;
    std::int16_t volume_value = 127;
    std::uint8_t paused = 0;
    std::uint8_t drain = 0;  // sinc frames still to play after the end

    bool held() const { return id != 0; }
};

class Mixer {
public:
    // A rate of 0 becomes 1. With sinc selected the sinc table is built first.
    Mixer(std::shared_ptr<const SoundBank> bank, const std::array<std::uint8_t, kVolumeCount>& volumes,
          std::uint32_t rate, std::uint64_t settings);

    // One SoundCommand word; words that name no sound, no voice or an unchanged value do nothing.
    void apply(std::uint64_t command);
    // Switching into sinc refills the windows of every held voice without history.
    void set_settings(std::uint64_t settings);
    // Replaces the external stream and starts its window over.
    void set_external(std::shared_ptr<ExternalStream> stream);
    // Fills interleaved stereo frames (left, right); a trailing odd value is left as it was.
    void mix(std::span<float> out);

    // The lowest-numbered voice holding `id`; none for 0.
    std::optional<std::size_t> voice_for(std::uint16_t id) const;

    const Voice& voice(std::size_t i) const { return voices_[i]; }
    std::uint64_t settings() const { return settings_; }
    std::uint32_t rate() const { return rate_; }
    float ramp_step() const { return ramp_step_; }
    bool paused() const { return paused_ != 0; }
    const std::shared_ptr<ExternalStream>& external() const { return external_; }
    // The gain of sound `id` at command volume `volume` through the volume table.
    float gain_for(std::uint16_t id, std::int64_t volume) const;

private:
    Resampler resampler() const;
    bool smoothing() const;
    SoundSource source_of(const Voice& v) const;
    void play(std::uint16_t id);
    void release(std::uint16_t id);
    void set_pitch(std::uint16_t id, std::int16_t value);
    void set_volume(std::uint16_t id, std::int16_t value);
    void pause(std::uint8_t flag);
    StereoFrame voice_frame(Voice& v, Resampler r, const SincTable* table);
    StereoFrame external_frame(Resampler r, const SincTable* table);
    bool take_external_frame();

    std::array<Voice, kVoices> voices_{};
    std::uint64_t settings_ = 0;
    std::shared_ptr<const SoundBank> bank_;
    std::shared_ptr<ExternalStream> external_;
    SampleWindow external_window_;
    double external_fraction_ = 0.0;
    std::uint64_t external_primed_ = 0;
    std::uint32_t rate_ = 1;
    float ramp_step_ = 1.0f;
    std::uint8_t paused_ = 0;
    std::array<std::uint8_t, kVolumeCount> volumes_{};
};

}  // namespace vantrel::audio
