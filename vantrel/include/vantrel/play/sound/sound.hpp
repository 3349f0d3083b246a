#pragma once
// The game's one way to make sound. A Sound owns the output stream (or runs silent without
// one), the SoundSystem that turns requests into command words, the stage cues of the current
// run, the shared sound tables and the sound log. It decides when queued commands leave the
// game thread (a flush), applies the source game's sound option and the audio settings, and
// writes one sound-log line per tick when VANTREL_SOUND_LOG names a file.
//
// The sound log is read by the tools program's trace-sound: one ASCII line per tick, the drive
// tick and the global tick, then each command flushed in that tick, in queue order:
//   120 4567 P2d qS9=127
// " q" marks a command flushed after the tick's sequence stepping, a single space the others;
// P play, R release, X stop all, S pitch, V volume (ids in lower-case hexadecimal, values signed
// decimal), H pause and U resume.
//
// Game thread only.

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "vantrel/audio/external_stream.hpp"
#include "vantrel/audio/output.hpp"
#include "vantrel/audio/sound_command.hpp"
#include "vantrel/audio/sound_error.hpp"
#include "vantrel/audio/sound_system.hpp"
#include "vantrel/audio/sound_tables.hpp"
#include "vantrel/audio/stage_sound.hpp"
#include "vantrel/engine/drive.hpp"
#include "vantrel/formats/pe_image.hpp"

namespace vantrel::sound {

// Where the front's messages go ("no sound: ...", "audio: ...", "VANTREL_SOUND_LOG: ...");
// each call is one message without its line end. Standard error by default.
using MessageSink = std::function<void(const std::string&)>;
MessageSink standard_error_sink();

// The audio settings the output word is built from.
struct AudioSettings {
    std::uint16_t master_volume = 100;  // percent, 10..100
    std::uint8_t resampler = 0;         // 0 nearest, 1 linear, 2 sinc
    std::uint8_t smooth_volume = 0;
    std::uint8_t extra_voices = 0;

    // Packed from the low byte in this order.
    std::uint64_t packed() const;
    static AudioSettings unpack(std::uint64_t packed);
};

// The output word of the settings with this mono byte.
audio::OutputSettings output_settings(const AudioSettings& s, std::uint8_t mono);

// One flushed command as the log keeps it.
struct SoundLogEntry {
    std::uint8_t kind = 0;
    std::uint8_t flag = 0;
    std::uint16_t id = 0;
    std::int16_t value = 0;
    std::uint8_t sequence_flush = 0;
    bool operator==(const SoundLogEntry&) const = default;
};

// The log line of a tick (with its line feed).
std::string sound_log_line(std::uint32_t drive_tick, std::uint64_t global_tick, std::span<const SoundLogEntry> entries);

// The log file, written through an 8 KiB buffer, and the entries of the tick so far.
class SoundLog {
public:
    // Created or truncated; the system's text of the failure.
    static std::expected<SoundLog, std::string> create(const std::filesystem::path& path);
    SoundLog(SoundLog&&) noexcept;
    SoundLog& operator=(SoundLog&&) noexcept;
    // Writes out the buffer.
    ~SoundLog();

    void add(const SoundLogEntry& e) { pending_.push_back(e); }
    // Writes the line and empties the pending entries; a write error is ignored.
    void write_line(std::uint32_t drive_tick, std::uint64_t global_tick);
    const std::vector<SoundLogEntry>& pending() const { return pending_; }

private:
    explicit SoundLog(std::FILE* f);
    std::FILE* file_ = nullptr;
    std::unique_ptr<char[]> buffer_;
    std::vector<SoundLogEntry> pending_;
};

// The log VANTREL_SOUND_LOG asks for: none when unset; when the file cannot be created,
// "VANTREL_SOUND_LOG: {}" goes to the sink and there is none.
std::optional<SoundLog> open_sound_log(const MessageSink& sink);
// The same for a path given directly (`path` none: no log).
std::optional<SoundLog> open_sound_log(const std::optional<std::filesystem::path>& path, const MessageSink& sink);

// The output device could not be opened; its message went to the sink as "no sound: {}".
struct NoSoundDevice {
    audio::OutputError error;
};
using SoundOpenError = std::variant<audio::SoundError, NoSoundDevice>;

class Sound {
public:
    // The bank from the data folder, the tables from the executable, then the output on
    // `device` with the settings (mono off).
    static std::expected<Sound, SoundOpenError> open(const std::filesystem::path& data_folder, const PeImage& exe,
                                                     const AudioSettings& settings,
                                                     std::unique_ptr<audio::AudioDevice> device,
                                                     MessageSink sink = standard_error_sink());
    // On the system's device.
    static std::expected<Sound, SoundOpenError> open(const std::filesystem::path& data_folder, const PeImage& exe,
                                                     const AudioSettings& settings,
                                                     MessageSink sink = standard_error_sink());
    // open(), or silent() when there is no device.
    static std::expected<Sound, audio::SoundError> open_or_silent(const std::filesystem::path& data_folder,
                                                                  const PeImage& exe, const AudioSettings& settings,
                                                                  std::unique_ptr<audio::AudioDevice> device,
                                                                  MessageSink sink = standard_error_sink());
    // No output: commands are still produced, logged and dropped.
    static std::expected<Sound, audio::SoundError> silent(const PeImage& exe, MessageSink sink = standard_error_sink());

    Sound(Sound&&) noexcept = default;
    Sound& operator=(Sound&&) noexcept = default;
    ~Sound() = default;

    void flush();

    // A run's start: everything stops, the system starts afresh with the sound and subtitle
    // flags, and the stage's cues are built.
    std::expected<void, audio::SoundError> start_stage(const PeImage& exe, const engine::Drive& drive);
    void end_stage();
    // end_stage, with every sound stopped before the flush.
    void reset_stage_sound();

    void push_events(std::span<const engine::DriveEvent> events);
    void tick_stage(const engine::Drive& drive, const audio::CueSnapshot& prev, std::uint8_t horn_held,
                    std::uint8_t restart);
    void end_tick();
    // The stage cues' pulse count (the jolts played while the drive runs outside a demo),
    // saturating; read and cleared once per run tick, where a count starts a rumble pulse.
    std::uint32_t take_cue_count();
    void write_sound_log_line(std::uint32_t drive_tick, std::uint64_t global_tick);

    // The source game's sound option; see the rules in sound.cpp.
    std::uint8_t set_sound_option(std::uint8_t option);
    void apply_settings(const AudioSettings& settings);
    void set_subtitle_history(std::uint8_t on);

    void play_now(std::uint16_t id);
    void play(std::uint16_t id);
    void play_direct(std::uint16_t id);
    void release(std::uint16_t id);
    void set_paused(std::uint8_t flag);
    void apply_requests(std::span<const audio::SoundRequest> requests);
    void start_running_sounds();
    void announce_continue(const engine::Drive& drive);
    void set_external_stream(std::shared_ptr<audio::ExternalStream> stream);

    audio::SoundSystem& system() { return system_; }
    const audio::SoundSystem& system() const { return system_; }
    audio::StageSound* stage() { return stage_ ? stage_.get() : nullptr; }
    const audio::Output* output() const { return output_ ? &*output_ : nullptr; }
    const SoundLog* log() const { return log_ ? &*log_ : nullptr; }
    std::uint8_t sound_on() const { return sound_on_; }

private:
    Sound(std::optional<audio::Output> output, std::shared_ptr<const audio::SoundTables> tables,
          bool dreamcast, MessageSink sink);
    void flush_marked();

    std::optional<audio::Output> output_;
    audio::SoundSystem system_;
    std::unique_ptr<audio::StageSound> stage_;
    std::optional<SoundLog> log_;
    std::shared_ptr<const audio::SoundTables> tables_;
    std::uint8_t subtitle_history_ = 0;
    std::uint8_t sound_on_ = 1;
    std::uint8_t dreamcast_image_ = 0;
    std::uint8_t sequence_flush_ = 0;
    std::uint32_t cue_count_ = 0;
    MessageSink sink_;
};

}  // namespace vantrel::sound
