#pragma once
// The stage's sound cues: each tick's drive events and the difference between a snapshot of
// the drive taken before the tick and one taken after it become plays, releases, timed
// commands, announcements, music and the running sounds, through the SoundSystem.
//
// The tools program's trace-sound runs the same logic with the same inputs in the same order
// and compares the sound starts with recorded runs, so the order of every step of update() is
// part of the contract.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "vantrel/audio/run_sound.hpp"
#include "vantrel/audio/sound_error.hpp"
#include "vantrel/audio/sound_system.hpp"
#include "vantrel/audio/sound_tables.hpp"
#include "vantrel/engine/drive.hpp"
#include "vantrel/engine/events.hpp"
#include "vantrel/engine/navigator.hpp"
#include "vantrel/formats/pe_image.hpp"

namespace vantrel::audio {

// The drive fields the cues compare from one tick to the next.
struct CueSnapshot {
    std::array<std::int32_t, 12> failure_counts{};
    std::uint64_t station_index = 0;
    std::uint64_t block_index = 0;
    std::uint8_t phase = 0;
    std::uint8_t sub_phase = 0;
    std::int32_t departure_step = 0;
    std::int32_t stage_clock = 0;
    std::int32_t sched_arrival = 0;
    std::int32_t repeater_offset = 0;
    std::int32_t limit_state = 0;
    std::int32_t ats_chime_start = 0;
    std::int32_t eb_ticks = 0;
    std::int32_t eb_ticks_approach = 0;
    std::int32_t weather_level = 0;
    std::int32_t dep_counter = 0;
    std::int32_t dep_mark = 0;
    float approach_position = 0;
    std::int32_t dist_to_stop_r = 0;
    std::int32_t next_stop_mark = 0;
    float odometer_2 = 0;
    float speed = 0;
    float odometer = 0;
    std::int32_t power_notch_applied = 0;
    std::int32_t brake_notch_applied = 0;
    float speed_delta = 0;
    std::int32_t early_acc = 0;
    std::int32_t stop_value = 0;
    std::int32_t continues = 0;
    std::int32_t remaining_time = 0;
    std::int16_t aspect = 0;
    std::int16_t signal_display = 0;
    std::int16_t ats_state = 0;
    std::int16_t approach_state = 0;
    std::int16_t obstacle_state = 0;
    std::uint8_t run_marker = 255;  // 255: none
    std::uint8_t unloaded = 0;      // normal driving, the leg not loaded
    std::uint8_t target_stops = 0;
    std::uint8_t final_station = 0;
    std::uint8_t weather = 0;
    std::uint8_t departure_started = 0;
    std::uint8_t coupling_ready = 0;
    // Not compared by the cues themselves: what the navigator reads, and the drive's mode.
    std::uint8_t normal_mode = 1;
    engine::NavigatorView navigator;

    static CueSnapshot capture(const engine::Drive& drive);
};

// What the cues read of the drive after its tick: the snapshot and the rest.
struct DriveView {
    CueSnapshot cur;
    engine::TrackSounds track;
    std::uint32_t global_tick = 0;  // the drive's, after the tick
    std::vector<std::uint32_t> traffic_sounds;  // the traffic's requests of the tick
    bool demo = false;
    bool running = false;
    std::uint64_t train_type = 0;
    float pitch_reference = 0;
    float power_ramp = 0;
    float shock = 0;
    std::uint32_t cylinder_change_ticks = 0;
    float bonus_speed = 0;
    float bonus_odometer = 0;
    std::uint8_t bonus_level = 0;

    static DriveView of(const engine::Drive& drive);
};

// A command that waits: kind bit 0 clear plays, set releases; kind 2 is an empty slot.
struct DelayedCommand {
    std::uint16_t kind = 2;
    std::uint16_t id = 0;
    std::int32_t ticks = 0;
    bool operator==(const DelayedCommand&) const = default;
};

// What a run's cues read from the executable for one stage.
struct StageRecord {
    std::vector<std::uint16_t> station_ids;  // the HUD's station-name ids, in station order
    std::uint64_t stage = 0;
    std::uint16_t music_id = 0;
    engine::NavigatorTables navigator;
};

// The cues' view of one tick.
struct CueInput {
    std::optional<engine::TrackSounds> track;  // only when the record applies on this tick
    const CueSnapshot* prev = nullptr;
    const CueSnapshot* cur = nullptr;
    std::span<const engine::DriveEvent> events;
    bool restart = false;
    bool demo = false;
};

// The sounds the end-of-stage coupling asks for, played as they come.
void apply_coupling_cues(std::span<const engine::DriveEvent> events, SoundSystem& system);

// The continue voice of a game over, by the failure that rose last.
std::uint16_t continue_voice(const CueSnapshot& cur, std::int32_t last_failure);

class StageSound {
public:
    // "stage {} out of range" (Table) from stage 20 on; the HUD tables' or the music id's read
    // error (Format); the navigator's (Navigator).
    static std::expected<StageRecord, SoundError> load_stage(const PeImage& exe, std::uint64_t stage);

    StageSound(const SoundTables& tables, StageRecord record, const engine::Drive& drive, SoundSystem& system);
    StageSound(const SoundTables& tables, StageRecord record, std::uint64_t train_type, SoundSystem& system);

    void push_events(std::span<const engine::DriveEvent> events);
    // The per-tick cue logic, after Drive::tick and push_events.
    void update(const engine::Drive& drive, const CueSnapshot& prev, std::uint8_t horn_held, std::uint8_t restart,
                SoundSystem& system);
    void update(const DriveView& drive, const CueSnapshot& prev, std::uint8_t horn_held, std::uint8_t restart,
                SoundSystem& system);
    void start_running_sounds(SoundSystem& system);
    // After a continue: the continue voices from a fresh snapshot.
    void announce_continue(const engine::Drive& drive, SoundSystem& system);
    void announce_continue(const CueSnapshot& now);

    // The state, for the tests and the trace tools.
    RunSound run;
    std::vector<AxleBurst> bursts;
    StageRecord record;
    engine::Navigator navigator;
    std::vector<DelayedCommand> delayed;
    DelayedCommand pending_release;
    TrackSoundState track;
    std::uint8_t game_over_pending = 0;
    std::int32_t game_over_ticks = 0;
    std::int32_t last_failure = -1;
    std::uint8_t hold_flag = 0;
    std::uint8_t hold_ticks = 0;
    std::uint8_t suspended = 0;
    std::uint16_t approach_call_state = 0;
    std::uint32_t time_signal_pause = 0;
    std::uint8_t departure_prompt = 0;
    std::uint16_t current_music = 0;
    std::uint8_t coupling_seen = 0;
    std::uint8_t final_chime_armed = 0;
    std::vector<engine::DriveEvent> pending_events;
    std::uint8_t horn_before = 0;
    std::uint8_t bonus_before = 0;
    std::uint8_t bonus_end = 0;

private:
    void event_cues(const CueInput& in, SoundSystem& system);
    void timed_cues(const CueInput& in, SoundSystem& system);
    void approach(const CueInput& in, const AreaChange& area, bool passed, SoundSystem& system);
    void signal_shown(const CueInput& in, const engine::DriveEvent::SignalShown& e, bool& display3, SoundSystem& system);
    std::uint32_t display3_part(std::uint64_t block, const CueSnapshot& cur) const;
    std::optional<std::uint16_t> next_station_id(const CueSnapshot& cur) const;
    bool dry() const;
};

}  // namespace vantrel::audio
