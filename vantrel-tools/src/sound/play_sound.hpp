#pragma once
// play-sound: one sound code of the source game through the system's own mixer, live on the
// default output device or rendered into a WAV file, driven tick by tick as the game drives
// its sound system.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/audio/output.hpp"
#include "vantrel/audio/resampler.hpp"
#include "vantrel/audio/sound_bank.hpp"
#include "vantrel/audio/sound_command.hpp"
#include "vantrel/audio/sound_tables.hpp"
#include "vantrel/base/error.hpp"

namespace vantrel::tools::sound {

inline constexpr std::uint32_t kTickMs = 33;
inline constexpr std::uint32_t kMaxRate = 384000;
// A looping sound without --release-after is released here (2.97 s).
inline constexpr std::uint64_t kDefaultReleaseTick = 90;

struct Sweep {
    std::int16_t from = 0;
    std::int16_t to = 0;
};

struct PlayOptions {
    std::uint16_t code = 0;
    std::optional<std::filesystem::path> wav;
    std::uint32_t rate = 44100;
    double seconds = 600.0;
    std::optional<std::int16_t> pitch;
    std::optional<Sweep> sweep;
    std::optional<std::int16_t> volume;
    std::optional<double> release_after;
    audio::Resampler resampler = audio::Resampler::Sinc;
};

// "0x31", "31h" and "49" alike (ASCII case ignored), at most 0xffff; "bad sound code {}" with
// the number parser's reason as the cause.
std::expected<std::uint16_t, Error> parse_sound_code(std::string_view word);
// The words after the command.
std::expected<PlayOptions, Error> parse_play_sound_args(std::span<const std::string> words);

// ⌊seconds / 0.033⌋, saturating; 0 for a negative or NaN time.
std::uint64_t ticks_of(double seconds);
// The frames at `rate` before tick `tick` begins: ⌊tick · 33 · rate / 1000⌋, saturating.
std::uint64_t frames_until(std::uint64_t tick, std::uint32_t rate);

// Sends each command in order as its word; the list is left empty.
void send_sound_commands(audio::Output& output, std::vector<audio::SoundCommand>& commands);

struct PlayResult {
    std::uint64_t ticks = 0;       // ticks run
    std::uint64_t frames = 0;      // stereo frames rendered
    std::vector<std::uint8_t> pcm;  // WAV mode: 16-bit little-endian, two channels
    // Every tick's commands, in order, when asked for.
    std::vector<std::vector<audio::SoundCommand>> sent;
};

// The tick loop over a local mixer at `rate`; with `live` the commands go to the device too
// and each tick waits for its 33 ms.
PlayResult play_ticks(const PlayOptions& options, const std::shared_ptr<const audio::SoundBank>& bank,
                      const std::shared_ptr<const audio::SoundTables>& tables, std::uint32_t rate,
                      audio::Output* live, bool keep_commands);

std::expected<void, Error> run_play_sound(std::span<const std::string> words, std::ostream& out,
                                          std::ostream& err);

}  // namespace vantrel::tools::sound
