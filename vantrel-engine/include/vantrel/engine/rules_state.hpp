#pragma once
// The rules half of a drive: the referee of one stage run. It keeps the stage clock and the
// timetable, the remaining time and the seconds still to be paid in or out, the signal blocks
// of the current leg, the limits, the ATS, horn points, stops, obstacles, weather, the
// departure sequence, the statistics behind the rating and the HUD's two display queues.
//
// One plain record, copied whole by the trace tools and the stage play: it holds no
// references, only its own growable arrays. Times are ticks of 1/30 s unless a name says
// seconds; distances metres; speeds m/s unless the name ends in _kmh.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "vantrel/engine/coupling.hpp"
#include "vantrel/engine/events.hpp"
#include "vantrel/engine/hint_queue.hpp"
#include "vantrel/engine/obstacle_scene.hpp"
#include "vantrel/engine/rule_tables.hpp"
#include "vantrel/engine/stop_replay.hpp"
#include "vantrel/formats/stage_tables.hpp"

namespace vantrel::engine {

// m/s that stands for "no limit" (300 km/h).
inline constexpr float kNoLimit = 83.333336f;

// km/h to m/s: a multiplication by the double nearest 1/3.6, as the game compiles it.
inline constexpr double kPerKmh = 1.0 / 3.6;

// The first hint timer after a pending advance.
struct HintPeek {
    std::int32_t ticks = 0;
    std::int32_t delay = 0;
    bool operator==(const HintPeek&) const = default;
};

// What the signal queue shows after a pending advance.
struct SignalPeek {
    std::uint8_t shown = 0;
    std::int16_t id = 0;
    bool operator==(const SignalPeek&) const = default;
};

// One signal block of a leg. Boundaries are distances to the stop point; the leg's blocks run
// from high indexes (far) to low (near); entry 0 is a sentinel at -999.
struct SignalBlock {
    std::int32_t boundary = 0;
    std::int32_t notice = 0;
    std::int16_t aspect = 0;
    bool operator==(const SignalBlock&) const = default;
};

// A time change raised by the obstacle scene and paid by the step after physics.
struct DeferredTime {
    std::uint8_t reason = 255;  // a TimeReason value, 255 for none
    std::int32_t seconds = 0;
    bool operator==(const DeferredTime&) const = default;
};

// The obstacle cars asked for by course event 12 (traffic model numbers).
struct ObstacleRequest {
    bool set = false;
    std::uint64_t model_a = 0;
    std::uint64_t model_b = 0;
    std::int64_t distance = 0;  // m
    bool operator==(const ObstacleRequest&) const = default;
};

// A trackside signal that a scenario stop asks the traffic to show. The drive turns it into a
// pending traffic spawn: `delay` ticks, then a consist of `kind` (the route spawn) at `speed`.
struct SignalRecord {
    std::int32_t active = 0;
    std::int32_t speed = 0;  // km/h
    float distance = 0;
    std::int32_t value = 0;  // model number, -1 for the route spawn's own
    std::int16_t kind = 0;   // the scenario variant
    std::int32_t delay = 30;
    std::uint8_t code = 255;  // 255 for none
    bool operator==(const SignalRecord&) const = default;
};

// Kept when a coupling ends, applied at the start of the following hold.
struct CouplingExit {
    std::uint64_t kind = 2;  // 0 final-station flag only, 1 also the bonus stage, 2 none
    std::int32_t bonus_word = 0;
    std::uint64_t train_type = 0;
    std::uint8_t final_flag = 0;
    bool operator==(const CouplingExit&) const = default;
};

// The outcome of an arrival, applied during the following hold.
struct ArrivalRecord {
    std::uint8_t final_flag = 2;  // 2 for none
    std::uint8_t branch_request = 0;
    std::uint8_t grade = 0;
    std::int32_t delay = 0;
    bool operator==(const ArrivalRecord&) const = default;
};

// A restricted-signal scenario armed by the signal plan.
struct Scenario {
    std::int16_t flag = 0;
    std::int16_t kind = 0;  // the scenario's variant
    std::int16_t offset = 0;
    bool operator==(const Scenario&) const = default;
};

// The obstacle scene as the hold plays it.
struct ScenePlay {
    bool running = false;
    std::uint32_t sample = 0;  // the current sample
    std::uint32_t count = 0;   // samples in the scene
    bool operator==(const ScenePlay&) const = default;
};

struct ReplayTick {
    std::uint32_t armed = 0;  // 1 when armed
    std::uint32_t tick = 0;
    bool operator==(const ReplayTick&) const = default;
};

struct ReplayStationTick {
    std::uint32_t flag = 0;
    std::uint32_t tick = 0;
    bool operator==(const ReplayStationTick&) const = default;
};

struct ArrivalLogEntry {
    std::int32_t clock = 0;
    std::int32_t dist_cm = 999999;  // distance × 100
    bool operator==(const ArrivalLogEntry&) const = default;
};

// The input of the step before physics, built by the drive every tick.
struct RulesInput {
    float speed = 0;         // m/s
    float dist_to_stop = 0;  // m
    float dist_after = 0;    // m, to the stop after the next
    float odometer = 0;      // m
    std::int32_t power_notch = 0;  // 0..5
    std::int32_t brake_notch = 0;  // 0..10; 9 and above is the emergency brake
    bool horn_held = false;
    bool horn_pressed = false;
    bool ats_confirm = false;
    bool tunnel_ahead = false;
};

struct RulesTickOutput {
    DriveEvents events;
    bool stop_now = false;     // the drive sets the train's speed to 0
    bool force_brake = false;  // ats_state >= 4 after the step: power 0, brake 9
    bool signals_reset = false;
    std::uint8_t step_code = 255;  // the resume step that ended the step early, else 255
    std::uint8_t resumed = 255;    // the resume step that ran at the start, else 255
};

// What the physics did this tick, for the step after physics.
struct PhysicsReadout {
    float speed = 0;  // m/s, after physics
    float speed_lost = 0;
    float brake_decel = 0;
    std::int32_t brake_delta = 0;
    std::int32_t t_last_brake = 0;
    float rules_value = 0;  // of the current train record
    float top_kmh = 0;      // the train's top notch speed
    bool gameover_brake = false;
};

enum class StationOutcome : std::uint8_t { Continue = 0, Cleared = 1, GameOver = 2 };

struct StationResult {
    std::int32_t overrun_s = 0;
    std::int32_t repower_s = 0;
    std::int32_t eb_s = 0;
    std::int32_t total_s = 0;
    std::int32_t exact_bonus_s = 0;
    std::int32_t remaining_s = 0;
    StationOutcome outcome = StationOutcome::Continue;
    bool operator==(const StationResult&) const = default;
};

struct Rating {
    std::int32_t timing = 0;
    std::int32_t control = 0;
    std::int32_t stopping = 0;
    std::int32_t safety = 0;
    std::int32_t smoothness = 0;
    std::int32_t total = 0;
    bool operator==(const Rating&) const = default;
};

// The 65 signal sprite ids, 13 groups of one id per aspect 0..4.
extern const std::array<std::int16_t, 65> kSignalSprites;

// The sprite of a signal aspect on a display; none for an aspect above 4, a display above 3
// or a group past the table.
std::optional<std::int16_t> popup_sprite(std::uint32_t aspect, std::uint32_t display,
                                         std::int16_t variant, SignalSet signal_set);

struct RulesState {
    // Identity and inputs.
    std::uint64_t stage = 0;
    std::uint64_t difficulty = 0;
    std::uint64_t station_index = 0;  // the row the train last left or stands at
    RuleTables tables;
    std::vector<TimetableRow> timetable;
    std::vector<StageEvent> course_events;
    std::vector<StageEvent> limit_events;
    std::uint64_t course_cursor = 0;
    std::uint64_t limit_cursor = 0;
    std::uint32_t scene_kind = 0;
    std::int16_t rain_kind = 0;
    float speed = 0;
    float dist_to_stop = 0;
    std::int32_t dist_to_stop_r = 0;
    float odometer = 0;
    std::int32_t power_notch = 0;
    std::int32_t brake_notch = 0;
    std::int32_t prev_power = 0;
    std::int32_t prev_brake = 0;

    // Time.
    std::int32_t stage_clock = 0;
    std::int32_t sched_arrival = 0;  // -1 without a next row
    std::int32_t remaining_time = 0;  // s, 0..999
    std::int32_t shown_remaining = 0;
    std::int32_t pending_time = 0;  // s still to move into remaining_time
    std::int32_t clock_skew = 0;
    std::int32_t transfer_ticks = 0;
    DeferredTime deferred_time;

    // Signals of the leg.
    std::vector<SignalBlock> block_schedule;  // at most 40
    std::uint64_t block_index = 0;
    std::uint64_t block_initial = 0;
    std::int16_t aspect = 0;  // 0 proceed .. 4 stop
    std::int16_t signal_display = 0;
    std::int32_t restricted_left = 0;
    std::array<float, 5> aspect_kmh{300.0f, 0, 0, 0, 0};
    float signal_limit = kNoLimit;
    std::int32_t signal_enforce = 0;  // 0 off, 1 enforced, 2 warned, 3 penalised
    std::int32_t signal_enforce_odo = 0;
    std::int32_t repeater_offset = -1;
    std::int16_t pending_hint = -1;
    std::uint8_t last_aspect = 0;
    std::int16_t ats_state = 0;  // 0 idle, 1 bell requested, 2 ringing, 4 emergency
    std::int32_t ats_ticks = 0;
    std::int32_t ats_chime_start = -1;
    float derail_kmh = 999.0f;

    // Speed limits.
    float speed_limit = kNoLimit;
    std::int32_t limit_state = 0;  // 0 noticed, 1 enforced, 2 penalised
    std::int32_t limit_enforce_odo = 0;

    // Horn and sections.
    std::int16_t horn_state = -1;  // -1 none, 1 horn expected, 2 bonus pending
    std::int16_t horn_deadline = 0;  // m; kept at 16 bits as the game does
    std::int16_t no_power_state = 0;

    // Station approach and stops.
    std::int16_t approach_state = 0;
    float approach_kmh = 0;
    bool target_stops = false;
    bool final_station = false;
    bool forced_stop = false;
    std::int32_t stopped_ticks = 0;
    float stop_error_sum = 0;
    std::int32_t stop_count = 0;
    std::int32_t stop_streak = 0;
    std::int32_t pass_streak = 0;
    std::int32_t last_lateness = 0;
    std::int32_t early_acc = 0;
    std::int16_t repower = 0;
    std::int16_t excuse = 0;
    float stop_mark_odo = 0;
    bool near_stop = false;
    std::uint8_t grade = 0;
    std::int32_t eb_ticks = 0;
    std::int32_t eb_count = 0;
    std::int32_t eb_ticks_approach = 0;
    bool branch_request = false;
    bool branch_taken = false;
    ArrivalRecord arrival_record;
    std::vector<std::uint8_t> stop_results;  // one per row: 0 none, 1 clean, 2 on time
    std::vector<ArrivalLogEntry> arrival_log;

    // Obstacles and scenarios.
    std::int16_t obstacle_state = 0;  // 0 none, 1 just noticed, 2 stopping for it
    float obstacle_target = 0;
    bool obstacle_armed = false;
    bool obstacle_used = false;
    Scenario scenario;
    ScenePlay scene;
    std::optional<ObstacleSceneRecord> scene_record;
    StopReplay stop_replay;
    std::optional<ObstacleResult> obstacle_result;
    std::int32_t scene_length = 0;  // L
    bool scene_ended = false;

    // Weather.
    std::int16_t weather_on = 0;
    std::int32_t weather_level = 0;
    std::int16_t weather_ticks = 0;
    bool wet_rails = false;
    // Set when rain starts; the drive treats it as the weather stop to cancel at an arrival
    // or a continue.
    bool rain_started = false;
    bool rain_heavy = false;
    std::uint8_t resume_step = 255;

    // Departure.
    std::int32_t dep_counter = 0;
    std::int32_t dep_offset = 0;
    std::int32_t dep_freeze = 0;
    std::int32_t dep_released = 0;
    bool dep_done = false;

    // Phase.
    bool demo = false;
    std::uint8_t phase = 0;
    std::uint8_t sub_phase = 0;
    std::int32_t hold_timer = 0;
    bool leg_pending = true;
    bool signal_hide = false;

    // Statistics.
    std::array<std::int32_t, 12> leg_stats{};
    std::array<std::int32_t, 12> stats{};  // the run totals stat0 .. stat11
    std::int32_t comfort_ticks = 100;
    std::int32_t continues = 0;
    std::int32_t jerk_count = 0;

    // Display queues.
    HintQueue signal_queue;
    HintTimers hint_timers;
    // The display queues advance at the start of the next step: a change made in a tick is
    // first counted down in the following one.
    bool queues_due = false;

    // Exchange with the drive, which reads and clears these.
    ObstacleRequest obstacle_request;
    std::optional<std::uint64_t> train_request;
    CouplingExit coupling_exit;
    std::array<std::uint32_t, 2> run_word{};
    std::optional<std::vector<ReplayStationTick>> replay_ticks;
    ReplayTick replay_tick;
    SignalRecord signal_record;
    std::uint8_t arrival_delay = 0;
    bool extra_hold = false;
    bool after_bonus = false;
    bool transfer_hold = false;
    bool band_done = false;  // the leg's speed-band check is done
    // The coupling at the end of some stages; kind 255 when there is none.
    CouplingState coupling{.kind = 255};
    float coupling_saved_dist = 0;  // dist_to_stop and dist_to_stop_r kept over a coupling
    std::int32_t coupling_saved_dist_r = 0;

    // Fields added while the rules steps are built; each group is kept by one author.
    // (legs and scoring)
    // (sub-steps and the step after physics)
    // (the step before physics)

    // Legs (rules_legs).
    static std::expected<RulesState, RulesError> make(const RuleTables& tables,
                                                      const Stage& stage_tables,
                                                      std::uint64_t stage,
                                                      std::uint64_t difficulty,
                                                      std::uint64_t station);
    void begin_leg();
    StationOutcome advance_station();
    void restart_leg();
    std::int32_t hold_ticks() const;
    const ObstacleSceneRecord* stop_record() const;
    std::optional<std::uint32_t> next_scene_sample() const;
    bool scene_running() const;
    bool scene_past_first() const;
    bool may_move() const;

    // Scoring.
    StationResult station_result();
    Rating rating() const;
    std::int32_t score(bool with_remaining) const;

    // The step before physics.
    RulesTickOutput tick(const RulesInput& input);

    // The step after physics and the reduced steps.
    void after_physics(DriveEvents& events, const std::optional<PhysicsReadout>& readout);
    DriveEvents tick_after_load(const RulesInput& input);
    DriveEvents tick_demo(const RulesInput& input, bool with_signals, std::uint32_t demo_tick);
    DriveEvents tick_frozen(const RulesInput& input, const PhysicsReadout& readout);
    DriveEvents start_demo(const RulesInput& input,
                           const std::optional<std::vector<StageEvent>>& course);
    void arrival_cleanup();
    void speed_band_hints(DriveEvents& events, bool hit);

    // What the trace tools log: the queues as the coming advance will leave them, read from
    // copies, so the state never changes.
    std::optional<HintPeek> peek_hint(float odo) const;
    SignalPeek current_hint(float odo) const;

    bool operator==(const RulesState&) const = default;
};

}  // namespace vantrel::engine
