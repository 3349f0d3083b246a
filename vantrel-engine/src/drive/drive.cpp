/*
 * Builds a Drive, reports its state and takes it from one leg to the next. When a station is
 * finished or a run continued, prepare_leg checks the next stop, reads its route ahead if the file
 * changes, and clears the loaded flag; the ticks then count down and install the leg. Table, file
 * and route failures come back as DriveError, which is turned into text or an Error chain here.
 * The rules hold the station index, while the drive keeps the route, position and odometer that
 * must match it.
 */
#include "vantrel/engine/drive.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "vantrel/base/numeric.hpp"
#include "vantrel/formats/text_decode.hpp"

namespace vantrel::engine {

namespace {

// Station indices reach the segment table as 32-bit values; a larger one has no segment.
std::optional<StationInterval> locate(const Stage& stage, std::uint64_t station) {
    if (station > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return interval_at(stage, static_cast<std::uint32_t>(station));
}

// The stop pair of a leg: the stop and the one after it must both be in the route, and the
// stop point must be set.
bool stop_pair_ok(const Route& route, std::uint64_t stop) {
    // Testing stop first keeps stop + 1 from wrapping to 0 at the largest index.
    return stop < route.stops.size() && stop + 1 < route.stops.size() && route.stops[stop] != 0;
}

// The error of a stop pair that is not in the route, named by the route's file.
std::unexpected<DriveError> bad_stop(const std::vector<std::optional<std::string>>& com_names,
                                     std::uint32_t com, std::uint64_t stop) {
    // The file name is only for the message, so an index without one gives "?" instead of a second
    // error.
    const std::string file = com < com_names.size() && com_names[com] ? *com_names[com] : "?";
    return std::unexpected(DriveError(DriveError::BadStop{file, stop}));
}

// GCC 12 at -O2 takes members of the nested variants for uninitialised when it inlines this
// construction (a false positive of its variant handling).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
[[gnu::noinline]] DriveError rules_error(const RulesError& e) { return DriveError::Rules{e}; }
#pragma GCC diagnostic pop


}  // namespace

std::string_view to_string(DrivePhase phase) {
    switch (phase) {
        case DrivePhase::Loading: return "Loading";
        case DrivePhase::PreDeparture: return "PreDeparture";
        case DrivePhase::Driving: return "Driving";
        case DrivePhase::Holding: return "Holding";
        case DrivePhase::Coupling: return "Coupling";
        case DrivePhase::Bonus: return "Bonus";
        case DrivePhase::Arrived: return "Arrived";
        case DrivePhase::GameOver: return "GameOver";
        case DrivePhase::Cleared: return "Cleared";
    }
    return "Loading";
}

std::string DriveError::message() const {
    // std::visit needs an overload for every alternative, so a new error kind without a text here
    // does not compile.
    struct Visit {
        std::string operator()(const Rules& e) const { return e.error.message(); }
        std::string operator()(const Format& e) const { return fmt::format("parsing a route: {}", e.error.message()); }
        std::string operator()(const Load& e) const { return fmt::format("loading {}: {}", e.file, e.source.short_form()); }
        std::string operator()(const BadStage& e) const { return fmt::format("stage {} out of range", e.stage); }
        std::string operator()(const NoSegment& e) const {
            return fmt::format("stage {} has no route segment for station {}", e.stage, e.station);
        }
        std::string operator()(const NoComFile& e) const { return fmt::format("COM index {} has no file name", e.com_index); }
        std::string operator()(const BadStop& e) const {
            return fmt::format("{}: stop {} and the next one are not both in the route", e.file, e.stop);
        }
        std::string operator()(const WrongPhase& e) const {
            return fmt::format("{} is not valid in phase {}", e.call, to_string(e.phase));
        }
    };
    return std::visit(Visit{}, v_);
}

// Returns the text of the wrapped cause for the three kinds that carry one; the others are
// complete in message().
std::optional<std::string> DriveError::source_message() const {
    if (const auto* r = std::get_if<Rules>(&v_)) return r->error.message();
    if (const auto* f = std::get_if<Format>(&v_)) return f->error.message();
    if (const auto* l = std::get_if<Load>(&v_)) return l->source.short_form();
    return std::nullopt;
}

Error DriveError::to_error() const {
    if (const auto* f = std::get_if<Format>(&v_)) {
        Error e(f->error);
        // The file name goes on before the general context, and is left out when the error was
        // made without one.
        if (!f->file.empty()) e = std::move(e).context(f->file);
        return std::move(e).context("parsing a route");
    }
    if (const auto* l = std::get_if<Load>(&v_)) {
        // A source that already names the file is passed on unchanged, so the name does not appear
        // twice in the chain.
        if (l->source.short_form().find(l->file) != std::string::npos) return l->source;
        return l->source.context(fmt::format("loading {}", l->file));
    }
    // A rules error's text is the drive error's own; it needs no second link.
    return Error(message());
}

std::string to_string(const DriveError& e) { return e.message(); }

// Splits a stop point into a base index and up to 300 steps of t, so that for any s above 0 the
// two add up to s - 1. Stop 500 gives index 199 and 300 steps; stop 100 gives index 0 and 99
// steps; stop 0 gives zero for both.
TrackPos leg_start(std::uint64_t s) {
    TrackPos p;
    p.engine_index = s >= 301 ? s - 301 : 0;
    const std::uint64_t steps = s == 0 ? 0 : std::min<std::uint64_t>(s - 1, 300);
    p.t = static_cast<float>(steps) * kTrackStep;
    return p;
}

// Returns the parsed route without storing it, so callers can check its stops before they replace
// anything.
std::expected<Route, DriveError> Drive::load_route(std::uint32_t com) const {
    if (com >= com_names.size() || !com_names[com]) return std::unexpected(DriveError(DriveError::NoComFile{com}));
    const std::string& name = *com_names[com];
    auto bytes = files->read(name);
    if (!bytes) return std::unexpected(DriveError(DriveError::Load{name, std::move(bytes.error())}));
    auto parsed = Route::parse(*bytes);
    if (!parsed) return std::unexpected(DriveError(DriveError::Format{parsed.error(), name}));
    return std::move(*parsed);
}

// Finds the first spawn record for this station or a later one, passing over records with a
// negative station. With stations 0, 2, -1, 5 and station 3 the result is 3; when no record fits
// it is the list's size, which sync_traffic takes as nothing left to spawn.
std::uint64_t Drive::spawn_cursor_at(std::uint64_t station) const {
    std::uint64_t i = 0;
    while (i < stage.traffic_spawns.size()) {
        const std::int16_t s = stage_spawn_station(stage.traffic_spawns[i]);
        if (s >= 0 && static_cast<std::uint64_t>(s) >= station) break;
        ++i;
    }
    return i;
}

std::expected<Drive, DriveError> Drive::make(const DriveTables& drive_tables, const RuleTables& rule_tables,
                                             const StageTables& stage_tables, std::uint64_t stage,
                                             std::uint64_t difficulty, std::uint64_t station,
                                             std::unique_ptr<FileSource> files) {
    if (stage >= stage_tables.stages.size()) return std::unexpected(DriveError(DriveError::BadStage{stage}));
    Drive d;
    d.stage = stage_tables.stages[stage];

    auto rules = RulesState::make(rule_tables, d.stage, stage, difficulty, station);
    if (!rules) return std::unexpected(rules_error(rules.error()));
    d.rules = std::move(*rules);

    // The scale tables hold four entries per stage, and higher difficulties share the last one:
    // stage 2 at difficulty 5 uses entry 2 * 4 + 3 = 11.
    const std::uint64_t k = stage * 4 + std::min<std::uint64_t>(difficulty, 3);
    if (stage >= drive_tables.stage_train.size() || k >= drive_tables.grade_scale.size() ||
        k >= drive_tables.curve_scale.size())
        return std::unexpected(DriveError(DriveError::BadStage{stage}));
    const std::uint64_t train_type = drive_tables.stage_train[stage];
    // current_train is copied from this index further down, so it must be inside the table.
    if (train_type >= drive_tables.train_records.size()) return std::unexpected(DriveError(DriveError::BadStage{stage}));

    d.files = std::move(files);
    d.com_names = stage_tables.com_names;

    const auto at = locate(d.stage, station);
    if (!at) return std::unexpected(DriveError(DriveError::NoSegment{stage, station}));
    const auto com = static_cast<std::uint32_t>(at->com_index);
    auto route = d.load_route(com);
    if (!route) return std::unexpected(std::move(route.error()));
    const std::uint64_t stop = at->offset;
    // The position and the distance to the next stop both depend on this pair, so the run is
    // refused here rather than in the load tick, which aborts on a bad stop.
    if (!stop_pair_ok(*route, stop)) return bad_stop(d.com_names, com, stop);

    d.train_records.assign(drive_tables.train_records.begin(), drive_tables.train_records.end());
    d.route = std::move(*route);
    d.pos = leg_start(d.route.stops[stop]);
    d.prev_pos = d.pos;
    d.traffic = Traffic{};
    // Records for stations before the starting one are skipped, so a run that begins midway does
    // not wait on them.
    d.traffic.spawn_cursor = d.spawn_cursor_at(station);
    d.traffic.traffic_state = 1;
    d.traffic_models = stage_tables.traffic_models;
    d.loaded = false;
    // Two idle ticks pass before the third sets up the leg.
    d.load_countdown = 2;
    d.physics = Physics::initial(drive_tables, stage, std::min<std::uint64_t>(difficulty, 3), d.rules.odometer);
    d.current_train = d.train_records[train_type];
    d.stop_index = stop;
    d.com_index = com;
    d.last_rules_code = 255;
    return d;
}

DrivePhase Drive::phase() const {
    // A bonus stage starts inside the load path, while loaded is still false, so it must be tested
    // first or it would show as Loading.
    if (mode) return DrivePhase::Bonus;
    if (!loaded) return DrivePhase::Loading;
    switch (rules.phase) {
        case 0: return DrivePhase::PreDeparture;
        case 1: return DrivePhase::Driving;
        // The three holding phases of the rules look the same from outside.
        case 2:
        case 3:
        case 4: return DrivePhase::Holding;
        case 5: return DrivePhase::Coupling;
        case 6: return DrivePhase::Arrived;
        case 7: return DrivePhase::GameOver;
        case 8: return DrivePhase::Cleared;
        default: return DrivePhase::Loading;
    }
}

bool Drive::is_running() const {
    if (!loaded) return false;
    // After a game over the train still counts as running while gameover_pending is set, since it
    // has yet to brake to a stand.
    return rules.may_move() || (rules.phase == 7 && gameover_pending);
}

// Takes up the train the rules ask for, keeping the record and the type in physics in step. The
// request is not cleared: once the types match, later calls do nothing, and a type outside the
// table is ignored.
void Drive::train_change() {
    if (rules.train_request && *rules.train_request != physics.train_type &&
        *rules.train_request < train_records.size()) {
        current_train = train_records[*rules.train_request];
        physics.train_type = *rules.train_request;
    }
}

void Drive::clear_weather_stop() {
    // Weather that did not come from rain_started is left as it is.
    if (rules.rain_started) {
        rules.rain_started = false;
        rules.weather_on = 0;
        rules.wet_rails = false;
    }
}

// Checks the leg for a station and reads its route ahead. The loaded flag and countdown change
// only after every check has passed, so on an error the current leg stays in place. Until the load
// tick swaps it in, a new route waits in pending_route and the old one remains in use.
std::expected<void, DriveError> Drive::prepare_leg(std::uint64_t station, std::uint32_t countdown) {
    skip_station_record = false;
    const auto at = locate(stage, station);
    if (!at) return std::unexpected(DriveError(DriveError::NoSegment{rules.stage, station}));
    const auto com = static_cast<std::uint32_t>(at->com_index);
    const std::uint64_t stop = at->offset;
    if (com == com_index) {
        if (!stop_pair_ok(route, stop)) return bad_stop(com_names, com, stop);
        // The load tick keeps the current route when nothing is pending, so a route left from an
        // earlier call must go.
        pending_route.reset();
    } else {
        auto next = load_route(com);
        if (!next) return std::unexpected(std::move(next.error()));
        if (!stop_pair_ok(*next, stop)) return bad_stop(com_names, com, stop);
        pending_route = PendingRoute{com, std::move(*next)};
    }
    loaded = false;
    load_countdown = countdown;
    return {};
}

// Settles an arrival and prepares the next leg. The order matters: the distance is counted before
// the rules judge the station, and the odometer, spawn list and train are brought into line with
// their answer before prepare_leg uses the new station index.
std::expected<StationResult, DriveError> Drive::finish_station() {
    if (phase() != DrivePhase::Arrived)
        return std::unexpected(DriveError(DriveError::WrongPhase{"finish_station", phase()}));
    // The normal tick may have counted this leg already once the arrival delay ran out; the flag
    // keeps it from being added twice.
    if (!leg_counted) {
        leg_counted = true;
        physics.odometer += rules.dist_to_stop;
    }
    // The rules get the global tick through replay_tick and may change it; the value is read back
    // after station_result.
    rules.replay_tick = ReplayTick{1, global_tick};
    const StationResult result = rules.station_result();
    if (rules.replay_tick.armed != 0) global_tick = rules.replay_tick.tick;
    // A branch moves the run to other stations: the rules' odometer and the spawn list follow.
    if (rules.branch_taken) {
        physics.odometer = rules.odometer;
        // The cursor only moves forward from where it stands, unlike spawn_cursor_at, which
        // searches from the start.
        while (traffic.spawn_cursor < stage.traffic_spawns.size()) {
            const std::int16_t s = stage_spawn_station(stage.traffic_spawns[traffic.spawn_cursor]);
            if (s >= 0 && static_cast<std::uint64_t>(s) >= rules.station_index) break;
            ++traffic.spawn_cursor;
        }
    }
    train_change();
    // Spawn records are filtered by this state, which differs once a continue has been used.
    traffic.traffic_state = rules.continues == 0 ? 1 : 0;
    if (result.outcome == StationOutcome::Continue) {
        // With a countdown of 4 the first idle tick leaves bonus_next alone; the second sees 3 and
        // starts the bonus stage, and the rest of the countdown runs after it.
        auto prepared = prepare_leg(rules.station_index, 4);
        if (!prepared) return std::unexpected(std::move(prepared.error()));
        // Bonus stages are offered only to a run without continues.
        bonus_next = rules.continues == 0 && rules.tables.bonus.is_bonus_station(rules.stage, rules.station_index);
    } else {
        bonus_next = false;
    }
    gameover_pending = false;
    gameover_ticks = 0;
    return result;
}

// Restarts after a game over from the nearest continue point at or before the station reached. It
// only schedules the restart: the load ticks call restart_leg and count the continue. If the leg
// cannot be prepared, it returns before the waits, the traffic and the weather are touched.
std::expected<void, DriveError> Drive::continue_run() {
    if (phase() != DrivePhase::GameOver || rules.final_station)
        return std::unexpected(DriveError(DriveError::WrongPhase{"continue_run", phase()}));
    const bool approached = rules.approach_state > 0;
    std::uint64_t i = rules.station_index;
    // The station after the game over; an index at the top of the range stays (the walk back
    // below then starts from it rather than from a wrapped 0).
    if (approached && !(rules.stage == 1 && rules.station_index == 7) &&
        rules.station_index < std::numeric_limits<std::uint64_t>::max())
        i = rules.station_index + 1;
    const auto& rows = rules.timetable;
    // Back to the nearest continue point; index 0 is the floor even for an empty timetable.
    while (i > 0 && (i >= rows.size() || rows[i][3] != 1)) --i;
    // The countdown must outlast the waits set below. The restart falls on the third idle tick;
    // with a delay of 10 the continue is counted on the thirteenth, within the 15, and without a
    // delay on the third, within the 5.
    auto prepared = prepare_leg(i, approached ? 15 : 5);
    if (!prepared) return prepared;
    restart_wait = {true, 2};
    continue_delay = approached ? 10 : 0;
    traffic.clear();
    clear_weather_stop();
    gameover_pending = false;
    gameover_ticks = 0;
    return {};
}

std::optional<std::string_view> Drive::station_name(std::uint64_t index) const {
    if (index >= stage.station_names.size()) return std::nullopt;
    const std::string_view name = stage.station_names[index];
    return name.substr(0, trim_end_white_space(name).size());
}

// The name returned is a view into com_names, so it is good only while that list is unchanged.
std::optional<std::pair<std::uint32_t, std::string_view>> Drive::station_location(std::uint64_t station) const {
    const auto at = locate(stage, station);
    if (!at) return std::nullopt;
    const auto com = static_cast<std::uint32_t>(at->com_index);
    if (com >= com_names.size() || !com_names[com]) return std::nullopt;
    return std::pair<std::uint32_t, std::string_view>{com, *com_names[com]};
}

// Places the train at a station's stop, switching routes if needed. The rules' station, stop_index
// and units_to_stop keep their values; only the route, position and traffic change.
std::expected<void, DriveError> Drive::jump_to_station(std::uint64_t station) {
    const auto at = locate(stage, station);
    if (!at) return std::unexpected(DriveError(DriveError::NoSegment{rules.stage, station}));
    const auto com = static_cast<std::uint32_t>(at->com_index);
    const std::uint64_t stop = at->offset;
    // The stop is checked before the route is replaced, so that a failed jump leaves the train
    // on the route its position belongs to.
    if (com != com_index) {
        auto next = load_route(com);
        if (!next) return std::unexpected(std::move(next.error()));
        if (!stop_pair_ok(*next, stop)) return bad_stop(com_names, com, stop);
        route = std::move(*next);
        com_index = com;
    } else if (!stop_pair_ok(route, stop)) {
        return bad_stop(com_names, com, stop);
    }
    pos = leg_start(route.stops[stop]);
    prev_pos = pos;
    traffic.clear();
    return {};
}

// Moves the train by a given distance without running physics or rules. The sounds are cleared
// first because run_traffic fills them again, and the global tick goes up last, as in tick, so
// that traffic sees the current one.
void Drive::advance_scripted(float distance) {
    ++raw_tick;
    traffic.sounds.clear();
    prev_pos = pos;
    TrackCursor::advance(pos, route, distance);
    update_heading();
    run_traffic();
    ++global_tick;
}

std::int32_t Drive::station_brake_load() const {
    // While the station record is skipped, as in a bonus stage, the load is 0, the same as past
    // the end of the timetable.
    if (skip_station_record || rules.station_index >= rules.timetable.size()) return 0;
    return rules.timetable[rules.station_index][4];
}

void Drive::set_replay_station_ticks(std::optional<std::vector<ReplayStationTick>> ticks) {
    rules.replay_ticks = std::move(ticks);
}

std::vector<TrafficPose> Drive::traffic_poses(float time) const { return poses(traffic, time, route); }

void Drive::update_traffic(const ConsistRequest& request) {
    const TrafficContext ctx{route, traffic_models, global_tick, rules.dist_to_stop_r, rules.obstacle_armed};
    spawn_consist(traffic, request, pos.engine_index, ctx);
}

void Drive::spawn_traffic(const StageSpawn& record) {
    // Unlike update_traffic, this passes the obstacle as not armed, whatever the rules hold.
    const TrafficContext ctx{route, traffic_models, global_tick, rules.dist_to_stop_r, false};
    spawn_car(traffic, from_stage_spawn(record), ctx);
}

std::string Drive::debug_text() const {
    return fmt::format("Drive {{ phase: {}, com: {}, station: {}, pos: TrackPos {{ engine_index: {}, t: {} }}, "
                       "units_to_stop: {}, speed: {} }}",
                       to_string(phase()), com_index, rules.station_index, pos.engine_index, pos.t,
                       units_to_stop, physics.speed);
}

std::string debug_text(const DriveEvents& events) {
    // The names are looked up by the event's tag, so their order must follow the variant's
    // alternatives. The assertion below checks only the count, not the order.
    static constexpr std::array<std::string_view, 24> kNames = {
        "ObstacleSound", "ObstacleScene", "Time",      "LateDrain",    "SignalShown", "SignalHidden",
        "HintShown",     "HintHidden",    "SpeedLimit", "SpeedLimitEnd", "AtsBell",   "AtsAcknowledged",
        "AtsEmergency",  "SignalsReset",  "HornSign",  "StationPassed", "Arrived",    "GameOver",
        "Derailed",      "ObstacleStop",  "Script",    "CouplingStarted", "Coupling", "Bonus"};
    static_assert(kNames.size() == std::variant_size_v<DriveEvent::Variant>);
    std::string out = "[";
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (i != 0) out += ", ";
        const DriveEvent& e = events[i];
        out += kNames[e.tag()];
        if (e.is<DriveEvent::Time>())
            out += fmt::format(" {{ reason: {}, seconds: {} }}", static_cast<int>(e.as<DriveEvent::Time>().reason),
                               e.as<DriveEvent::Time>().seconds);
        else if (e.is<DriveEvent::HornSign>())
            out += fmt::format(" {{ within_m: {} }}", e.as<DriveEvent::HornSign>().within_m);
    }
    out += "]";
    return out;
}

}  // namespace vantrel::engine
