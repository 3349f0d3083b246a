#pragma once
// One stage run: the rules state, the loaded route segment and the train's position on it,
// the train physics, the other traffic, the bonus stage and the attract demo drive, stepped
// once per tick of 1/30 s.
//
// The stage play builds one Drive per run, calls tick() with the tick's input and consumes the
// returned events; between legs it calls finish_station() (at an arrival) or continue_run()
// (after a game over). The trace tools build the same Drive from the same tables and compare
// its fields tick by tick with recorded runs, so the order of every operation in the tick and
// in the commands is part of the contract, and the fields are public for them to read.
//
// A Drive holds no threads and no locks; it is used from one thread at a time.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/engine/bonus.hpp"
#include "vantrel/engine/demo.hpp"
#include "vantrel/engine/events.hpp"
#include "vantrel/engine/physics.hpp"
#include "vantrel/engine/rule_tables.hpp"
#include "vantrel/engine/rules_state.hpp"
#include "vantrel/engine/traffic.hpp"
#include "vantrel/formats/format_error.hpp"
#include "vantrel/formats/route.hpp"
#include "vantrel/formats/stage_tables.hpp"
#include "vantrel/formats/track.hpp"

namespace vantrel::engine {

// What Drive::phase reports. The values are the order the stage play and the traces use.
enum class DrivePhase : std::uint8_t {
    Loading = 0,
    PreDeparture = 1,
    Driving = 2,
    Holding = 3,
    Coupling = 4,
    Bonus = 5,
    Arrived = 6,
    GameOver = 7,
    Cleared = 8,
};

// The variant name ("Loading", "Driving", ...): the phase's debug text, also used in the
// WrongPhase message.
std::string_view to_string(DrivePhase phase);

// Reads the route files of a run by name (a name of the executable's COM table). The game's
// source looks in the data folder without regard to ASCII case; tests give their own.
class FileSource {
public:
    virtual ~FileSource() = default;
    virtual std::expected<std::vector<std::uint8_t>, Error> read(std::string_view name) = 0;
};

class DriveError {
public:
    struct Rules { RulesError error; };
    // `file`: the route file the reader refused, for the error chain; the display leaves it out.
    struct Format { FormatError error; std::string file = {}; };
    struct Load { std::string file; Error source; };
    struct BadStage { std::uint64_t stage = 0; };
    struct NoSegment { std::uint64_t stage = 0; std::uint64_t station = 0; };
    struct NoComFile { std::uint32_t com_index = 0; };
    struct BadStop { std::string file; std::uint64_t stop = 0; };
    struct WrongPhase { const char* call = ""; DrivePhase phase = DrivePhase::Loading; };

    using Variant = std::variant<Rules, Format, Load, BadStage, NoSegment, NoComFile, BadStop, WrongPhase>;

    template <class T>
        requires std::is_constructible_v<Variant, T&&>
    DriveError(T&& v) : v_(std::forward<T>(v)) {}  // NOLINT: built from its variants

    const Variant& variant() const { return v_; }
    template <class T> bool is() const { return std::holds_alternative<T>(v_); }
    template <class T> const T& as() const { return std::get<T>(v_); }

    // The display text, e.g. "stage 3 has no route segment for station 9".
    std::string message() const;
    // The inner error's own text for Rules, Format and Load; none for the other variants.
    std::optional<std::string> source_message() const;
    // As a generic error: the inner error (when there is one) as the cause of the variant's own
    // words, so that the one-line form reads as the display text and no link repeats another:
    // "parsing a route" over the route file's name over the reader's error; "loading {file}"
    // over the source's error, or the source alone when it names the file itself.
    Error to_error() const;

private:
    Variant v_;
};

std::string to_string(const DriveError& e);

// A tick's events on one line, for the trace tools' verbose output: each event by its variant
// name, `Time` and `HornSign` with their values:
//   [HornSign { within_m: 300 }, Time { reason: 5, seconds: -10 }, SignalShown]
std::string debug_text(const DriveEvents& events);
// One event in full, as the stage play's event log prints it: the variant, its fields by name
// and nested records by their type, floats in their shortest round-trip form:
//   SignalShown { aspect: 1, forced: false, display: 0, variant: 0, ticks: 90, distance_m: 400,
//   start_m: 600, deferred: false }
//   Arrived(Arrival { station: 1, dist_m: 0.25, late_s: -3, mark: 2, forced: false })
std::string debug_text(const DriveEvent& event);
// "StationResult { overrun_s: 0, repower_s: 0, eb_s: 0, total_s: 0, exact_bonus_s: 0,
// remaining_s: 290, outcome: Continue }"
std::string debug_text(const StationResult& result);
std::string_view to_string(TimeReason reason);

// What one tick returns.
struct TickOutput {
    DriveEvents events;          // in the order they arose
    bool atc_overspeed = false;  // the physics step's result; false when physics did not run
    bool loaded_now = false;     // only on the tick that set up a leg
    bool brake_forced = false;   // the rules forced the brake this tick
    // Only on the first driving tick after the train was reset for the bonus stage that an
    // arrival led to: the stage sound starts the running sounds again on it.
    bool restart = false;
};

// The sound marks of the track under the train: trackside areas (1 a passing-train zone, 2 and
// 3 trackside sounds, 3 also stopping the rain sound), a passing train (pass 1) and axle
// bursts. The record applies on the global tick it names. The drive does not set it yet.
struct TrackSounds {
    bool valid = false;
    std::uint32_t tick = 0;
    std::uint16_t area = 0;
    std::uint16_t pass = 0;
    std::uint8_t axle_burst = 0;
    bool operator==(const TrackSounds&) const = default;
};

// A countdown with an on flag, as the waits of the load path keep it.
template <class Count>
struct Wait {
    bool set = false;
    Count count = 0;
    bool operator==(const Wait&) const = default;
};

// A route file loaded one leg ahead, taken on the next load tick.
struct PendingRoute {
    std::uint32_t com_index = 0;
    Route route;
};

// A leg's start position for stop point value s: engine_index s − 301 (0 below 301), and
// t = min(max(s − 1, 0), 300) × 0.125, which the next advance consumes and so leaves the
// train one point before the stop point.
TrackPos leg_start(std::uint64_t stop_value);

struct Drive {
    // The rules come first; the drive reads and writes several of their fields directly.
    RulesState rules;
    std::optional<std::uint64_t> last_sample_tick;
    std::vector<TrainRecord> train_records;
    Stage stage;
    std::vector<std::optional<std::string>> com_names;
    Route route;
    TrackPos pos;
    Traffic traffic;
    std::vector<TrafficModel> traffic_models;
    std::optional<DemoRun> demo;
    std::optional<PendingRoute> pending_route;
    bool loaded = false;
    std::uint32_t load_countdown = 0;
    Wait<std::uint32_t> restart_wait;
    Wait<std::uint32_t> continue_wait;
    // run_word[0] in the low half, run_word[1] in the high half.
    std::uint64_t saved_rules_word = 0;
    // The drive's mode: empty for normal driving, the bonus stage's state while it runs.
    std::optional<BonusState> mode;
    Physics physics;
    std::unique_ptr<FileSource> files;
    TrackPos prev_pos;
    std::uint64_t stop_index = 0;
    std::uint64_t raw_tick = 0;
    TrainRecord current_train;
    std::uint32_t com_index = 0;
    float units_to_stop = 0;  // track units of 10 m
    float gradient = 0;
    float heading = 0;  // radians
    std::uint32_t gameover_ticks = 0;
    std::int32_t arrived_ticks = 0;
    std::uint32_t continue_delay = 0;
    std::uint32_t global_tick = 0;
    std::uint32_t hold_delay = 0;
    Wait<std::uint8_t> followup;
    Wait<std::uint8_t> skip_countdown;
    std::int16_t track_class_ahead = 0;
    std::array<std::int16_t, 3> classes_around{};
    bool in_tunnel = false;
    bool tunnel_entered = false;
    bool gameover_pending = false;
    bool gameover_brake = false;
    bool leg_counted = false;
    bool bonus_next = false;
    bool bonus_horn_prev = false;
    bool skip_station_record = false;
    // Written by the caller before each tick: when set the rules' forced braking is not applied.
    bool suppress_forced_brake = false;
    std::uint8_t last_rules_code = 255;
    TrackSounds track_sounds;
    // Set when a load starts the bonus stage; the next driving tick reports the restart.
    bool restart_pending = false;

    // Builds the run; the FileSource is owned from here on and dropped with a failed
    // construction.
    static std::expected<Drive, DriveError> make(const DriveTables& drive_tables,
                                                 const RuleTables& rule_tables,
                                                 const StageTables& stage_tables,
                                                 std::uint64_t stage, std::uint64_t difficulty,
                                                 std::uint64_t station,
                                                 std::unique_ptr<FileSource> files);

    // One tick; never fails.
    TickOutput tick(const DriveInput& input);

    DrivePhase phase() const;
    bool is_running() const;

    // At an arrival: the station's result, then the next leg is prepared (its route read
    // ahead) unless the run is over.
    std::expected<StationResult, DriveError> finish_station();
    // After a game over that is not at the final station: back to the return station.
    std::expected<void, DriveError> continue_run();

    // The stage's station name without trailing white space; none past the list.
    std::optional<std::string_view> station_name(std::uint64_t index) const;
    // The COM index and file name of the segment serving the station.
    std::optional<std::pair<std::uint32_t, std::string_view>> station_location(std::uint64_t station) const;
    // Puts the train at the station's leg start at once (opening and ending sequences), loading
    // its route when it is another; clears the traffic. The stop index, the distance to the
    // stop and the rules are left as they are. A failure changes nothing.
    std::expected<void, DriveError> jump_to_station(std::uint64_t station);
    // Moves the train along the track without rules or physics (scripted camera runs).
    void advance_scripted(float distance);
    // The current timetable row's brake load; 0 while the station record is skipped.
    std::int32_t station_brake_load() const;
    void set_replay_station_ticks(std::optional<std::vector<ReplayStationTick>> ticks);

    std::vector<TrafficPose> traffic_poses(float time) const;
    // A consist placed relative to the train (scripted sequences).
    void update_traffic(const ConsistRequest& request);
    // One consist from a caller's spawn record, with the obstacle unarmed.
    void spawn_traffic(const StageSpawn& record);

    // Sets up an attract demo drive at the current station; the demo path then replaces every
    // other tick path.
    void start_demo(bool long_demo, const DemoDrive& demo_drive);

    // The debug view, on one line:
    //   Drive { phase: Driving, com: 1, station: 2, pos: TrackPos { engine_index: 1617,
    //   t: 0.125 }, units_to_stop: 12.5, speed: 16.666668 }
    // Floats in their shortest round-trip form.
    std::string debug_text() const;

    // Per-tick synchronisation of the traffic with the rules (the normal path, the load tick
    // and the short demo).
    void sync_traffic(bool spawning_allowed);

private:
    Drive() = default;

    TickOutput tick_normal(const DriveInput& input);
    TickOutput tick_load(const DriveInput& input);
    TickOutput tick_bonus(const DriveInput& input);
    TickOutput tick_demo();
    void prologue();
    void sample_track();
    RulesInput rules_input(const DriveInput& input) const;
    double next_stop_gap() const;
    void station_passed();
    PhysicsInput physics_input(bool running, bool gameover, bool at_next_platform) const;
    void advance_train();
    void update_heading();
    void run_traffic();
    PhysicsReadout readout() const;
    void train_change();
    void clear_weather_stop();
    std::uint64_t spawn_cursor_at(std::uint64_t station) const;
    std::expected<void, DriveError> prepare_leg(std::uint64_t station, std::uint32_t countdown);
    std::expected<Route, DriveError> load_route(std::uint32_t com) const;
};

}  // namespace vantrel::engine
