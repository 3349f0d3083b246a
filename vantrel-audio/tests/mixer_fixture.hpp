#pragma once
// A small bank for the mixer's tests, each entry shaped for one behaviour, and a volume table
// at full volume for every sound.

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "vantrel/audio/mixer.hpp"
#include "vantrel/audio/sound_command.hpp"
#include "vantrel/formats/rom2.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/data_files.hpp"

namespace vantrel::audio::mixer_fixture {

inline constexpr std::uint16_t kOneShot1000 = 1;   // 1000 samples of 0xC0 at 8000 Hz
inline constexpr std::uint16_t kOneShot4096 = 2;   // 4096 samples
inline constexpr std::uint16_t kWholeLoop = 3;     // 100 samples looping over all of them
inline constexpr std::uint16_t kReleaseLoop = 4;   // 200 samples, loop 10..100, section after
inline constexpr std::uint16_t kEmpty = 5;         // no samples
inline constexpr std::uint16_t kSlowed = 49;       // entry 48: 1000 samples at 22,050 Hz
inline constexpr std::uint16_t kLowRate = 50;      // 1000 samples at 100 Hz
inline constexpr std::uint16_t kSine = 51;         // 1 kHz sine, peak 100/128, 22,050 Hz, 1 s
inline constexpr std::uint16_t kRamp = 52;         // 64 samples rising 0, 4, 8, … at 8000 Hz
inline constexpr std::uint16_t kTrackA = 407;      // 100 frames of (0.5, -0.25)
inline constexpr std::uint16_t kTrackB = 408;
inline constexpr std::uint16_t kTrackC = 409;
inline constexpr std::uint16_t kEmptyTrack = 410;  // no frames
inline constexpr std::uint32_t kRate = 8000;       // most effects' rate: one sample per frame
inline constexpr float kHigh = 0.5f;               // what 0xC0 plays as

inline std::uint8_t sine_byte(std::size_t i) {
    const double s = std::sin(2.0 * 3.14159265358979323846 * 1000.0 * static_cast<double>(i) / 22050.0);
    return static_cast<std::uint8_t>(128 + static_cast<int>(std::lround(100.0 * s)));
}

inline std::shared_ptr<const SoundBank> bank() {
    using testkit::Bytes;
    std::vector<Bytes> effects;
    const auto flat = [](std::size_t n) { return Bytes(n, 0xC0); };
    effects.push_back(testkit::effect_member(kRate, flat(1000)));
    effects.push_back(testkit::effect_member(kRate, flat(4096)));
    effects.push_back(testkit::effect_member(kRate, flat(100), 0, 100));
    effects.push_back(testkit::effect_member(kRate, flat(200), 10, 100));
    effects.push_back(testkit::effect_member(kRate, Bytes{}));
    while (effects.size() < 48) effects.push_back(testkit::effect_member(kRate, flat(2000)));
    effects.push_back(testkit::effect_member(22050, flat(1000)));
    effects.push_back(testkit::effect_member(100, flat(1000)));
    Bytes sine(22050);
    for (std::size_t i = 0; i < sine.size(); ++i) sine[i] = sine_byte(i);
    effects.push_back(testkit::effect_member(22050, sine));
    Bytes ramp(64);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::uint8_t>(4 * i);
    effects.push_back(testkit::effect_member(kRate, ramp));
    testkit::ByteWriter frames;
    for (int i = 0; i < 100; ++i) frames.i16(16384).i16(-8192);
    const std::vector<Bytes> tracks = {frames.data(), frames.data(), frames.data(), Bytes{}};
    return std::make_shared<const SoundBank>(*SoundBank::parse(Rom2::write(effects), Rom2::write(tracks)));
}

// Byte 127 for every sound: full volume.
inline std::array<std::uint8_t, kVolumeCount> volumes() {
    std::array<std::uint8_t, kVolumeCount> v{};
    v.fill(127);
    return v;
}

inline std::uint64_t settings(std::uint8_t resampler = Resampler::Nearest, bool smooth = false, bool extra = false,
                              bool mono = false, float master = 1.0f) {
    return OutputSettings{master, resampler, std::uint8_t{smooth}, std::uint8_t{mono}, std::uint8_t{extra}}.word();
}

inline std::uint64_t play(std::uint16_t id) { return SoundCommand::make(SoundCommandKind::Play, id).word(); }
inline std::uint64_t release(std::uint16_t id) { return SoundCommand::make(SoundCommandKind::Release, id).word(); }
inline std::uint64_t stop_all() { return SoundCommand::make(SoundCommandKind::StopAll, 0).word(); }
inline std::uint64_t pitch(std::uint16_t id, std::int16_t v) {
    return SoundCommand::make(SoundCommandKind::SetPitch, id, static_cast<std::uint16_t>(v)).word();
}
inline std::uint64_t volume(std::uint16_t id, std::int16_t v) {
    return SoundCommand::make(SoundCommandKind::SetVolume, id, static_cast<std::uint16_t>(v)).word();
}
inline std::uint64_t pause(bool on) {
    return SoundCommand::make(SoundCommandKind::Pause, 0, 0, std::uint8_t{on}).word();
}

// Mixes `frames` stereo frames and returns them.
inline std::vector<float> mix(Mixer& m, std::size_t frames) {
    std::vector<float> out(2 * frames);
    m.mix(out);
    return out;
}

}  // namespace vantrel::audio::mixer_fixture
