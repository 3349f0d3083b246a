/*
 * Carries sound commands from the game to an optional audio output and an optional log. Most calls
 * queue commands in system_, and flush then takes the queue, logs it and sends it on; with no
 * output the queue is still emptied and logged. A stage is set up by start_stage, fed by
 * push_events and tick_stage, and dropped by end_stage or reset_stage_sound. Each tick flushes
 * twice, so that commands from stepped sequences carry their own mark in the log.
 */
#include "vantrel/play/sound/sound.hpp"

#include <fmt/format.h>

#include <limits>
#include <utility>

#include "vantrel/audio/sound_bank.hpp"

namespace vantrel::sound {

namespace {

// The cab jolts of the running sounds: a shock, the end of an axle burst, a start.
bool is_jolt(const audio::SoundCommand& c) {
    const std::uint16_t id = c.id();
    return c.kind_byte() == static_cast<std::uint8_t>(audio::SoundCommandKind::Play) && (id == 25 || id == 47 || id == 48);
}

}  // namespace

// Volume takes bits 0 to 15, then resampler, smooth_volume and extra_voices take 8 bits each. A
// volume of 80 with resampler 2 and the rest zero gives 0x20050. unpack must keep the same shifts.
std::uint64_t AudioSettings::packed() const {
    return std::uint64_t{master_volume} | std::uint64_t{resampler} << 16 | std::uint64_t{smooth_volume} << 24 |
           std::uint64_t{extra_voices} << 32;
}

// The narrowing casts cut off the fields above each one, so no masks are needed.
AudioSettings AudioSettings::unpack(std::uint64_t p) {
    return AudioSettings{static_cast<std::uint16_t>(p), static_cast<std::uint8_t>(p >> 16),
                         static_cast<std::uint8_t>(p >> 24), static_cast<std::uint8_t>(p >> 32)};
}

// The volume is a percentage: 80 becomes 0.8. Mono is passed separately because AudioSettings does
// not hold it.
audio::OutputSettings output_settings(const AudioSettings& s, std::uint8_t mono) {
    return audio::OutputSettings{static_cast<float>(s.master_volume) / 100.0f, s.resampler, s.smooth_volume, mono,
                                 s.extra_voices};
}

// Members are initialised in the order of their declaration. system_ and log_ read tables and
// sink, so they must be declared ahead of tables_ and sink_, which move those arguments away.
Sound::Sound(std::optional<audio::Output> output, std::shared_ptr<const audio::SoundTables> tables, bool dreamcast,
             MessageSink sink)
    : output_(std::move(output)),
      system_(tables),
      log_(open_sound_log(sink)),
      tables_(std::move(tables)),
      dreamcast_image_(dreamcast ? 1 : 0),
      sink_(std::move(sink)) {}

// Loads the data before it opens the device, so faulty data is reported even on a machine without
// sound. A device failure gets its own error type, which open_or_silent uses to tell the two cases
// apart.
std::expected<Sound, SoundOpenError> Sound::open(const std::filesystem::path& data_folder, const PeImage& exe,
                                                 const AudioSettings& settings,
                                                 std::unique_ptr<audio::AudioDevice> device, MessageSink sink) {
    auto bank = audio::SoundBank::load(data_folder);
    if (!bank) return std::unexpected(SoundOpenError(bank.error()));
    auto tables = audio::SoundTables::load(exe);
    if (!tables) return std::unexpected(SoundOpenError(tables.error()));
    auto shared = std::make_shared<const audio::SoundTables>(std::move(*tables));
    auto output = audio::Output::open(std::move(device), *bank, shared->volumes, output_settings(settings, 0).word());
    if (!output) {
        sink(fmt::format("no sound: {}", output.error().message()));
        return std::unexpected(SoundOpenError(NoSoundDevice{output.error()}));
    }
    return Sound(std::move(*output), std::move(shared), exe.is_dreamcast(), std::move(sink));
}

std::expected<Sound, SoundOpenError> Sound::open(const std::filesystem::path& data_folder, const PeImage& exe,
                                                 const AudioSettings& settings, MessageSink sink) {
    return open(data_folder, exe, settings, audio::system_audio_device(), std::move(sink));
}

// Only a missing device leads to a silent Sound; an error in the sound data is still returned. The
// sink is copied into open because silent may need it afterwards.
std::expected<Sound, audio::SoundError> Sound::open_or_silent(const std::filesystem::path& data_folder,
                                                              const PeImage& exe, const AudioSettings& settings,
                                                              std::unique_ptr<audio::AudioDevice> device,
                                                              MessageSink sink) {
    auto opened = open(data_folder, exe, settings, std::move(device), sink);
    if (opened) return std::move(*opened);
    if (const auto* e = std::get_if<audio::SoundError>(&opened.error())) return std::unexpected(*e);
    return silent(exe, std::move(sink));
}

// The tables are loaded even without an output, because system_ works from them and the log still
// records its commands.
std::expected<Sound, audio::SoundError> Sound::silent(const PeImage& exe, MessageSink sink) {
    auto tables = audio::SoundTables::load(exe);
    if (!tables) return std::unexpected(tables.error());
    return Sound(std::nullopt, std::make_shared<const audio::SoundTables>(std::move(*tables)), exe.is_dreamcast(),
                 std::move(sink));
}

// The queue is taken once, so log and output see the same commands in the same order. Output
// errors are collected after sending and go to the message sink; they do not stop the game.
void Sound::flush() {
    const std::vector<audio::SoundCommand> commands = system_.take_commands();
    if (log_) {
        for (const audio::SoundCommand& c : commands)
            log_->add(SoundLogEntry{c.kind_byte(), c.flag(), c.id(), static_cast<std::int16_t>(c.value),
                                    sequence_flush_});
    }
    if (output_) {
        for (const audio::SoundCommand& c : commands) output_->send(c.word());
        for (const std::string& e : output_->take_errors()) sink_(fmt::format("audio: {}", e));
    }
}

// The mark holds for this one flush and is written into each log entry made by it.
void Sound::flush_marked() {
    sequence_flush_ = 1;
    flush();
    sequence_flush_ = 0;
}

// The stop is flushed before the reset so that it goes out ahead of anything from the new stage.
// The current sound switch and subtitle setting are handed to reset, which keeps them across
// stages.
std::expected<void, audio::SoundError> Sound::start_stage(const PeImage& exe, const engine::Drive& drive) {
    system_.stop_all();
    flush();
    system_.reset(sound_on_, subtitle_history_);
    auto record = audio::StageSound::load_stage(exe, drive.rules.stage);
    if (!record) return std::unexpected(record.error());
    stage_ = std::make_unique<audio::StageSound>(*tables_, std::move(*record), drive, system_);
    return {};
}

// Lifts a pause and drops the stage but queues no stop; reset_stage_sound does the same and also
// stops everything.
void Sound::end_stage() {
    stage_.reset();
    cue_count_ = 0;
    system_.set_paused(0);
    flush();
}

void Sound::reset_stage_sound() {
    stage_.reset();
    cue_count_ = 0;
    system_.set_paused(0);
    system_.stop_all();
    flush();
}

// Coupling cues are applied even without a stage. Nothing is flushed here, so the commands wait
// for the next flush.
void Sound::push_events(std::span<const engine::DriveEvent> events) {
    if (stage_) stage_->push_events(events);
    audio::apply_coupling_cues(events, system_);
}

void Sound::tick_stage(const engine::Drive& drive, const audio::CueSnapshot& prev, std::uint8_t horn_held,
                       std::uint8_t restart) {
    if (stage_) {
        // Remembers the queue's length so that only commands added by update are counted as jolts,
        // not those still waiting from push_events. Demos and drives that are not running add
        // nothing, and the count stops at its maximum instead of wrapping to 0.
        const std::size_t before = system_.queued().size();
        stage_->update(drive, prev, horn_held, restart, system_);
        if (!drive.demo && drive.is_running()) {
            const auto& queued = system_.queued();
            for (std::size_t i = before; i < queued.size(); ++i)
                if (is_jolt(queued[i]) && cue_count_ < std::numeric_limits<std::uint32_t>::max()) ++cue_count_;
        }
    }
    // The stage's commands must go out before the sequences are stepped; otherwise they would
    // share the sequence mark.
    flush();
    system_.step_sequences();
    flush_marked();
}

// Hands over the count and sets it to zero, so each jolt is reported once.
std::uint32_t Sound::take_cue_count() { return std::exchange(cue_count_, 0); }

void Sound::end_tick() {
    flush();
    system_.step_sequences();
    flush_marked();
}

void Sound::write_sound_log_line(std::uint32_t drive_tick, std::uint64_t global_tick) {
    if (log_) log_->write_line(drive_tick, global_tick);
}

// With the executable converted from the Dreamcast release the option is a mono switch and
// never stops the sound; with the PC one a non-zero option silences the game until cleared.
std::uint8_t Sound::set_sound_option(std::uint8_t option) {
    if (dreamcast_image_) {
        sound_on_ = 1;
        system_.set_enabled(1);
        if (output_) {
            audio::OutputSettings s = audio::OutputSettings::from_word(output_->settings());
            // Starts from the output's current settings so that nothing but mono changes.
            s.mono = option;
            output_->apply_settings(s.word());
        }
        return 0;
    }
    std::uint8_t result = 0;
    if (option != 0) {
        // The stop has to be queued and sent while the system is still enabled; it is switched off
        // further down.
        system_.stop_all();
        flush();
    } else {
        // Reports 1 only when sound comes back from off: after a non-zero option, the first 0
        // returns 1 and a second 0 returns 0.
        result = sound_on_ == 0 ? 1 : 0;
    }
    sound_on_ = option == 0 ? 1 : 0;
    system_.set_enabled(sound_on_);
    return result;
}

void Sound::apply_settings(const AudioSettings& settings) {
    if (!output_) return;
    // Mono belongs to the sound option, so its present value is carried over into the new
    // settings.
    const std::uint8_t mono = audio::OutputSettings::from_word(output_->settings()).mono;
    output_->apply_settings(output_settings(settings, mono).word());
}

// Kept in a member as well, because start_stage passes it on when it resets the system.
void Sound::set_subtitle_history(std::uint8_t on) {
    subtitle_history_ = on;
    system_.set_sequence_log(on);
}

// Flushes with the sequence mark, unlike play; anything already queued goes out under that mark
// too.
void Sound::play_now(std::uint16_t id) {
    system_.play(id);
    flush_marked();
}

void Sound::play(std::uint16_t id) {
    system_.play(id);
    flush();
}

void Sound::play_direct(std::uint16_t id) {
    system_.play_direct(id);
    flush();
}

void Sound::release(std::uint16_t id) {
    system_.release(id);
    flush();
}

void Sound::set_paused(std::uint8_t flag) {
    system_.set_paused(flag);
    flush();
}

void Sound::apply_requests(std::span<const audio::SoundRequest> requests) {
    system_.apply_requests(requests);
    flush();
}

void Sound::start_running_sounds() {
    if (stage_) stage_->start_running_sounds(system_);
    flush();
}

// Queues only; the commands leave with the next flush.
void Sound::announce_continue(const engine::Drive& drive) {
    if (stage_) stage_->announce_continue(drive, system_);
}

// Without an output the stream is simply released.
void Sound::set_external_stream(std::shared_ptr<audio::ExternalStream> stream) {
    if (output_) output_->set_external(std::move(stream));
}

}  // namespace vantrel::sound
