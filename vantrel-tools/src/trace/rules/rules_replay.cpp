/*
 * Replays the game rules over a trace, one stretch at a time, each starting at the row where the
 * pre-departure wait begins. A fresh state is filled from that row, then advanced by one engine
 * tick for each logged tick, with inputs drawn from the previous and current rows, and compared
 * after each. Physics values come from the log, so the physics step has no part in the result. Two
 * things pass from one stretch to the next: the phase of a three-tick counter and the stop results
 * of the stage. A stretch ends when the engine leaves the drive or the log does.
 */
#include "trace/rules/rules_replay.hpp"
#include "trace/exe_file.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "data/tool_errors.hpp"
#include "trace/rules/rules_compare.hpp"
#include "vantrel/base/display.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/engine/rules_state.hpp"
#include "vantrel/formats/pe_image.hpp"

namespace vantrel::tools::trace {

namespace {

using engine::RulesState;

// Addresses of two arrays in the executable's image with one 32-bit word per stage. The word is
// itself the address from which that stage's logged cursors are measured; for stage 2 the course
// word lies at 0x485808.
constexpr std::uint32_t kRulesReplayCourseBaseVa = 0x485800;
constexpr std::uint32_t kRulesReplayLimitBaseVa = 0x485850;

// A missing or Float cell counts as having the bit clear. Given several bits, it is true if at
// least one is set.
bool has_bit(const TraceValue& v, std::int64_t bit) { return v.is_int() && (v.i & bit) != 0; }

// Keeps the low 32 bits and reads them as signed, so a value logged as unsigned 4294967295 comes
// back as -1. The steps through unsigned types make the cut plain modular arithmetic.
std::int32_t rules_replay_low32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v))); }
// The same cut to 16 bits: 65535 becomes -1 and 32768 becomes -32768.
std::int16_t low16(std::int64_t v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint64_t>(v))); }

// The logged values of a stretch's start row written over a fresh rules state: integer
// columns take Int cells only, f32 columns an Int converted or a Float; anything else leaves
// the field as the state was made.
class Restore {
public:
    Restore(const OracleTrace& t, std::size_t row) : t_(t), row_(row) {}
    void i32(std::string_view name, std::int32_t& field) const {
        if (const auto v = t_.value(row_, name); v.is_int()) field = rules_replay_low32(v.i);
    }
    void i16(std::string_view name, std::int16_t& field) const {
        if (const auto v = t_.value(row_, name); v.is_int()) field = low16(v.i);
    }
    void flag(std::string_view name, bool& field) const {
        if (const auto v = t_.value(row_, name); v.is_int()) field = v.i != 0;
    }
    void f32(std::string_view name, float& field) const {
        if (const auto v = t_.value(row_, name).as_f32()) field = *v;
    }

private:
    // Held by reference, so the trace must outlive this object; the restore functions make it as a
    // local and drop it on return.
    const OracleTrace& t_;
    std::size_t row_;
};

// Fills what has to be in place before begin_leg runs, so that it starts from the logged clock,
// limits, weather and statistics. Values that must hold whatever begin_leg does are left to
// restore_second.
void restore_first(const OracleTrace& t, std::size_t s, RulesState& st) {
    const Restore r(t, s);
    r.i32("stage_clock", st.stage_clock);
    r.i32("sched_arrival", st.sched_arrival);
    r.i32("remaining_time", st.remaining_time);
    r.i32("pending_time", st.pending_time);
    r.i32("clock_skew", st.clock_skew);
    r.i32("early_acc", st.early_acc);
    r.f32("speed_limit", st.speed_limit);
    r.i32("limit_state", st.limit_state);
    r.i32("limit_enforce_odo", st.limit_enforce_odo);
    r.i16("signal_display", st.signal_display);
    r.i16("weather_ticks", st.weather_ticks);
    r.i32("weather_level", st.weather_level);
    // The two rain switches are not logged but derived: weather_on 1 with weather_level 200 gives
    // started and heavy, with 199 only started. weather_level must therefore be restored first.
    // Without the cell all three fields stay as they were made.
    if (const auto v = t.value(s, "weather_on"); v.is_int()) {
        st.weather_on = low16(v.i);
        st.rain_started = st.weather_on != 0;
        st.rain_heavy = st.weather_level >= 200;
    }
    r.flag("wet_rails", st.wet_rails);
    r.i32("stop_streak", st.stop_streak);
    r.i32("pass_streak", st.pass_streak);
    r.f32("stop_error_sum", st.stop_error_sum);
    r.i32("stop_count", st.stop_count);
    r.i32("continues", st.continues);
    r.flag("final_station", st.final_station);
    r.flag("obstacle_used", st.obstacle_used);
    r.flag("obstacle_armed", st.obstacle_armed);
    r.f32("obstacle_target", st.obstacle_target);
    r.f32("odometer", st.odometer);
    // The last notches of the physics columns serve as the previous notches of the rules, so the
    // first tick can see a change of notch.
    r.i32("t_last_power", st.prev_power);
    r.i32("t_last_brake", st.prev_brake);
    for (std::size_t k = 0; k < st.stats.size(); ++k) r.i32(fmt::format("stat{}", k), st.stats[k]);
}

// Runs after begin_leg, so these logged values stand over anything it has set.
void restore_second(const OracleTrace& t, std::size_t s, RulesState& st) {
    const Restore r(t, s);
    r.i32("dist_to_stop_r", st.dist_to_stop_r);
    r.i32("eb_count", st.eb_count);
    r.i32("eb_ticks", st.eb_ticks);
    r.i32("eb_ticks_approach", st.eb_ticks_approach);
    r.i32("ats_chime_start", st.ats_chime_start);
    r.i32("ats_ticks", st.ats_ticks);
    r.i32("stopped_ticks", st.stopped_ticks);
    r.i32("last_lateness", st.last_lateness);
    r.f32("dist_to_stop", st.dist_to_stop);
    r.f32("approach_kmh", st.approach_kmh);
    r.i16("ats_state", st.ats_state);
}

// Turns a logged address back into an index. A cell that is missing, or too far below the base,
// leaves the field as it was. The limit applies in either case and allows length itself, which
// means past the last event: address 0x1018 on base 0x1000 gives 2, but 1 if the list has one
// event.
void restore_cursor(const TraceValue& cell, std::uint32_t base, std::uint64_t length, std::uint64_t& field) {
    if (cell.is_int())
        if (const auto index = cursor_index(cell.i, base)) field = *index;
    field = std::min(field, length);
}

// True only on the row where 0x800 appears, so a wait of many rows starts one stretch. A trace
// that opens during a wait counts its row 0 as the start.
bool starts_wait(const OracleTrace& t, Column flags, std::size_t r) {
    if (!has_bit(t.value(r, flags), 0x800)) return false;
    return r == 0 || !has_bit(t.value(r - 1, flags), 0x800);
}

// The stop results at the end of a stretch, with their stage so that they are not carried into a
// different one.
struct SavedFlags {
    std::uint64_t stage = 0;
    std::vector<std::uint8_t> flags;
};

// Reads a number that will be used as an index. A negative one is refused before the cast, with
// what naming it in the message; a failed read passes its own error on.
std::expected<std::uint64_t, Error> start_value(const OracleTrace& t, std::size_t s, std::string_view column,
                                                const char* what) {
    auto v = t.int_value(s, column);
    if (!v) return std::unexpected(std::move(v.error()));
    if (*v < 0) return std::unexpected(Error("number too small to fit in target type").context(what));
    return static_cast<std::uint64_t>(*v);
}

std::string hex_flags(std::int64_t flags) { return fmt::format("{:#x}", flags); }

// The station result against the plain columns of the row where the result screen closed.
void compare_result(const OracleTrace& t, std::size_t row, RulesState& st, RulesReport& report) {
    // Changes the state, so the caller must have copied what the next stretch needs and must not
    // tick this state again.
    st.station_result();
    const auto book_int = [&](std::string_view column, std::int64_t engine) {
        const TraceValue v = t.value(row, column);
        if (!v.is_int()) return;
        // The prefix keeps these tallies apart from those of the same columns during the ticks,
        // and makes the report print their counts.
        report.book(fmt::format("result.{}", column), engine == v.i,
                    [&] { return fmt::format("row {}: engine {} vs original {}", row, engine, v.i); });
    };
    book_int("remaining_time", st.remaining_time);
    book_int("stop_streak", st.stop_streak);
    book_int("stop_count", st.stop_count);
    book_int("continues", st.continues);
    for (std::size_t k = 0; k < st.stats.size(); ++k) book_int(fmt::format("stat{}", k), st.stats[k]);
    if (const auto v = t.value(row, "stop_error_sum").as_f32()) {
        const float engine = st.stop_error_sum;
        report.book("result.stop_error_sum", std::bit_cast<std::uint32_t>(engine) == std::bit_cast<std::uint32_t>(*v),
                    [&] {
                        return fmt::format("row {}: engine {} vs original {}", row, display_float(engine),
                                           display_float(*v));
                    });
    }
}

// Looked up once per replay and used on each tick, which spares a search by name for each cell.
struct RulesReplayTickColumns {
    Column speed, units_to_stop, dist_to_stop, odometer, power_notch, brake_notch, buttons_held, buttons_pressed,
        track_class_ahead, phase_flags, global_tick, train_type, speed_lost, brake_decel, brake_delta, t_last_brake;
    explicit RulesReplayTickColumns(const OracleTrace& t)
        : speed(t.column("speed")), units_to_stop(t.column("units_to_stop")), dist_to_stop(t.column("dist_to_stop")),
          odometer(t.column("odometer")), power_notch(t.column("power_notch")), brake_notch(t.column("brake_notch")),
          buttons_held(t.column("buttons_held")), buttons_pressed(t.column("buttons_pressed")),
          track_class_ahead(t.column("track_class_ahead")), phase_flags(t.column("phase_flags")),
          global_tick(t.column("global_tick")), train_type(t.column("train_type")),
          speed_lost(t.column("speed_lost")), brake_decel(t.column("brake_decel")),
          brake_delta(t.column("brake_delta")), t_last_brake(t.column("t_last_brake")) {}
};

// Missing cells read as zero, so a trace without these columns can still be replayed.
float f32_or_zero(const TraceValue& v) { return v.as_f32().value_or(0.0f); }

std::int32_t notch_or_zero(const TraceValue& v) { return v.is_int() ? rules_replay_low32(v.i) : 0; }

// Gathers the physics results that the rules need from the logged row. It gives nothing at all if
// one cell is missing or unfit, since a readout partly made of zeros would distort the statistics
// built on it.
std::optional<engine::PhysicsReadout> readout_of(const OracleTrace& t, const RulesReplayTickColumns& c, std::size_t cur,
                                                 std::int64_t flags, const engine::DriveTables& drive) {
    const TraceValue type = t.value(cur, c.train_type);
    if (!type.is_int() || type.i < 0 || static_cast<std::uint64_t>(type.i) >= drive.train_records.size())
        return std::nullopt;
    const auto speed = t.value(cur, c.speed).as_f32();
    const auto lost = t.value(cur, c.speed_lost).as_f32();
    const auto decel = t.value(cur, c.brake_decel).as_f32();
    const TraceValue delta = t.value(cur, c.brake_delta);
    const TraceValue last_brake = t.value(cur, c.t_last_brake);
    // Having checked that both integers fit into 32 bits, the casts below lose nothing.
    if (!speed || !lost || !decel || !delta.is_int() || !last_brake.is_int() || !to_i32(delta.i) ||
        !to_i32(last_brake.i))
        return std::nullopt;
    const engine::TrainRecord& train = drive.train_records[static_cast<std::size_t>(type.i)];
    engine::PhysicsReadout r;
    r.speed = *speed;
    r.speed_lost = *lost;
    r.brake_decel = *decel;
    r.brake_delta = static_cast<std::int32_t>(delta.i);
    r.t_last_brake = static_cast<std::int32_t>(last_brake.i);
    r.rules_value = train.rules_value;
    // The comfort statistics take the top notch speed, as the drive passes it.
    r.top_kmh = train.notch_kmh[4];
    r.gameover_brake = (flags & 0x410) != 0;
    return r;
}

}  // namespace

// Inverse of the address form used for comparison, rounding down within an entry of 12 bytes. With
// base 100, the values 112 to 123 give 1. An address up to 11 below the base gives 0, so 89 gives
// 0 and 88 gives nothing.
std::optional<std::uint64_t> cursor_index(std::int64_t v, std::uint32_t base) {
    // v − base > −12 without forming the difference of a value near the i64 limits.
    if (v < static_cast<std::int64_t>(base) - 11) return std::nullopt;
    const std::int64_t d = v - static_cast<std::int64_t>(base);
    return d < 0 ? 0 : static_cast<std::uint64_t>(d / 12);
}

// The three-tick counter for a stretch from `s`: placed by the first one-second move of
// pending time into the remaining time that the trace shows, else carried on from the last
// stretch by the ticks between.
std::int32_t three_tick_counter(const OracleTrace& t, std::size_t s,
                                const std::optional<std::pair<std::size_t, std::int32_t>>& last) {
    const Column flags = t.column("phase_flags");
    const Column remaining = t.column("remaining_time");
    const Column pending = t.column("pending_time");
    // Counts the ticks between the start row and the one under test. The counter has to stand at 2
    // just before the tick that moves a second, so a move on the first tick (k = 0) gives 2, on
    // the second 1, on the third 0, and on the fourth 2 again.
    std::uint64_t k = 0;
    std::size_t last_row = s;
    for (std::size_t r = s + 1; r < t.row_count(); ++r) {
        // last_row stays at the last row with a tick, so a skipped row neither counts nor hides a
        // change in remaining time.
        if (row_without_tick(t, r)) continue;
        // The next wait belongs to another stretch, whose moves say nothing about this one.
        if (has_bit(t.value(r, flags), 0x800) && !has_bit(t.value(r - 1, flags), 0x800)) break;
        const TraceValue pv = t.value(last_row, pending);
        // A missing cell reads as 0, which neither test below accepts, so a change of remaining
        // time is not mistaken for a transfer.
        const std::int64_t p = pv.is_int() ? pv.i : 0;
        const TraceValue a = t.value(last_row, remaining);
        const TraceValue b = t.value(r, remaining);
        if (a.is_int() && b.is_int()) {
            // Logged values are any i64: the neighbours are formed only where they exist.
            const bool down = a.i != std::numeric_limits<std::int64_t>::min() && b.i == a.i - 1;
            const bool up = a.i != std::numeric_limits<std::int64_t>::max() && b.i == a.i + 1;
            // The direction must agree with the sign of the time pending before the tick: negative
            // pending time takes a second off, positive adds one. Other changes of remaining time
            // are ignored.
            if ((down && p < 0) || (up && p > 0)) return static_cast<std::int32_t>((2 - k % 3 + 3) % 3);
        }
        ++k;
        last_row = r;
    }
    // With neither a move in the log nor an earlier stretch to count from, the counter starts at
    // 0.
    if (!last) return 0;
    // Counts the ticks after the last start row up to and including s. A last counter of 1 and 7
    // ticks give (1 + 1) % 3 = 2.
    std::uint64_t n = 0;
    for (std::size_t r = last->first + 1; r <= s; ++r)
        if (!row_without_tick(t, r)) ++n;
    return static_cast<std::int32_t>((n % 3 + static_cast<std::uint64_t>(last->second)) % 3);
}

// Returns true if nothing mismatched and false if something did; errors are kept for traces that
// cannot be replayed or offer nothing to compare. Absent optional columns only add a gap note, and
// the replay then runs on the substitute which that note names.
std::expected<bool, Error> replay_rules_trace(const OracleTrace& t, const RulesReplayTables& tables, bool verbose,
                                              std::ostream& out) {
    for (const char* name : {"phase_flags", "stage", "difficulty", "station_index", "remaining_time",
                             "pending_time", "stage_clock"})
        if (!t.has_column(name))
            return std::unexpected(Error("trace has no rules columns (needs oracle/rules.schema or full.schema)"));
    RulesReport report;
    if (!t.has_column("buttons_held")) report.add_gap("buttons_held not logged: horn assumed released");
    if (!t.has_column("buttons_pressed"))
        report.add_gap("buttons_pressed not logged: horn/ATS confirm presses assumed absent");
    if (!t.has_column("track_class_ahead")) report.add_gap("track_class_ahead not logged: never in a tunnel");
    if (!t.has_column("units_to_stop"))
        report.add_gap("units_to_stop not logged: distance input from the previous row's dist_to_stop");

    const RulesColumns rules_columns(t);
    const RulesReplayTickColumns c(t);
    const bool lags = last_notch_lags(t);
    const std::size_t rows = t.row_count();
    // Start row and counter of the latest stretch, the fallback from which three_tick_counter
    // counts on.
    std::optional<std::pair<std::size_t, std::int32_t>> last;
    std::optional<SavedFlags> saved;

    std::size_t scan = 0;
    while (scan < rows) {
        const std::size_t s = scan;
        if (!starts_wait(t, c.phase_flags, s)) {
            ++scan;
            continue;
        }
        auto stage = start_value(t, s, "stage", "stage");
        if (!stage) return std::unexpected(std::move(stage.error()));
        auto difficulty = start_value(t, s, "difficulty", "difficulty");
        if (!difficulty) return std::unexpected(std::move(difficulty.error()));
        auto station = start_value(t, s, "station_index", "station");
        if (!station) return std::unexpected(std::move(station.error()));
        if (*stage >= tables.stages.stages.size()) return std::unexpected(Error("stage out of range"));
        auto made = RulesState::make(tables.rules, tables.stages.stages[*stage], *stage, *difficulty, *station);
        // A start for which no state can be made is passed over without an error, and what earlier
        // stretches left behind stays valid for the next one.
        if (!made) {
            ++scan;
            continue;
        }
        RulesState st = std::move(*made);
        // A stage without a known base falls back to a default one, so the lookup stays within the
        // list.
        const CursorBase base = *stage < tables.bases.size() ? tables.bases[*stage] : CursorBase{};
        // The order matters: the logged values and cursors go in before begin_leg, then the phase,
        // the second group and the departure counter are set over its outcome. The cursors need
        // the event lists that make has put into the state.
        restore_first(t, s, st);
        restore_cursor(t.value(s, "course_cursor"), base.course, st.course_events.size(), st.course_cursor);
        restore_cursor(t.value(s, "limit_cursor"), base.limit, st.limit_events.size(), st.limit_cursor);
        st.aspect = 0;
        st.begin_leg();
        st.phase = 0;
        restore_second(t, s, st);
        st.dep_counter = 1;
        // Earlier stops are not restored from the row, so they come from the previous stretch of
        // the same stage. For station 3 the results 0, 1 and 2 are copied, within the length of
        // both lists; station 0 has none before it.
        if (saved && saved->stage == *stage && *station != 0) {
            for (std::size_t k = 0; k < *station && k < saved->flags.size(); ++k)
                if (k < st.stop_results.size()) st.stop_results[k] = saved->flags[k];
        }
        // The old value of last has to be read before the next line replaces it with this stretch.
        st.transfer_ticks = three_tick_counter(t, s, last);
        last = std::pair{s, st.transfer_ticks};
        ++report.stretches;
        // The start row is compared before any tick, which checks what was set up at the start
        // against the log.
        compare_rules_row(t, rules_columns, s, st, base.course, base.limit, report, verbose, out);

        // prev is the last row that had a tick, not simply cur - 1; inputs from before the tick
        // are read there.
        std::size_t prev = s;
        std::size_t cur = s + 1;
        bool ended = false;
        for (; cur < rows; ++cur) {
            if (row_without_tick(t, cur)) continue;
            // Checked on the next row with a tick, so the row on which the engine left the drive
            // has already been compared.
            if (st.phase > 5) {
                // Copied before compare_result, which changes the state.
                saved = SavedFlags{*stage, st.stop_results};
                if (st.phase == 6) {
                    // Runs forward to the first row with 0x40 and then past the last one of that
                    // run; the row after it holds the settled results. If the trace ends earlier,
                    // no result is compared.
                    std::size_t r = cur;
                    while (r < rows && !has_bit(t.value(r, c.phase_flags), 0x40)) ++r;
                    while (r < rows && has_bit(t.value(r, c.phase_flags), 0x40)) ++r;
                    if (r < rows) compare_result(t, r, st, report);
                }
                ended = true;
                break;
            }
            engine::RulesInput in;
            // Speed, odometer and the distance before the tick come from the previous row, since
            // the tick starts from them; the distance after it and the buttons come from the
            // current row.
            in.speed = f32_or_zero(t.value(prev, c.speed));
            // units_to_stop counts in tens, so 12.5 becomes a distance of 125. It is preferred,
            // and the logged distance is used only where it is missing.
            if (const auto units = t.value(prev, c.units_to_stop).as_f32())
                in.dist_to_stop = *units * 10.0f;
            else
                in.dist_to_stop = f32_or_zero(t.value(prev, c.dist_to_stop));
            in.dist_after = f32_or_zero(t.value(cur, c.dist_to_stop));
            in.odometer = f32_or_zero(t.value(prev, c.odometer));
            const std::size_t notch_row = lags ? prev : cur;
            in.power_notch = notch_or_zero(t.value(notch_row, c.power_notch));
            in.brake_notch = notch_or_zero(t.value(notch_row, c.brake_notch));
            const TraceValue held = t.value(cur, c.buttons_held);
            const TraceValue pressed = t.value(cur, c.buttons_pressed);
            // The button bits are inverted: a clear bit means the button is down. The test for an
            // integer is therefore needed, or a missing cell might pass for a press.
            in.horn_held = held.is_int() && (held.i & 0x100) == 0;
            in.horn_pressed = pressed.is_int() && (pressed.i & 0x100) == 0;
            in.ats_confirm = pressed.is_int() && (pressed.i & 0x100000) == 0;
            const TraceValue tunnel = t.value(cur, c.track_class_ahead);
            in.tunnel_ahead = tunnel.is_int() && tunnel.i == 3;
            if (!c.speed) report.add_gap("speed not logged");
            const TraceValue flag_cell = t.value(cur, c.phase_flags);
            const std::int64_t flags = flag_cell.is_int() ? flag_cell.i : 0;
            const TraceValue tick = t.value(cur, c.global_tick);
            // The logged counter is cut to 32 bits and lowered by one in unsigned arithmetic, so a
            // logged 0 becomes 0xffffffff. Without the cell a default value is passed.
            st.replay_tick = tick.is_int()
                                 ? engine::ReplayTick{1, static_cast<std::uint32_t>(static_cast<std::uint64_t>(tick.i)) - 1u}
                                 : engine::ReplayTick{};
            engine::RulesTickOutput step = st.tick(in);
            const auto readout = readout_of(t, c, cur, flags, tables.drive);
            if (!readout) report.add_gap("physics readout columns missing: ride-comfort statistics skipped");
            // The forced notches must be set between the tick and after_physics, so that the
            // second half of the tick sees them.
            if (step.force_brake) {
                st.power_notch = 0;
                st.brake_notch = 9;
            }
            st.after_physics(step.events, readout);
            ++report.ticks;
            // The same condition under which rules_values adds the departure counters. A
            // disagreement is booked, but the replay goes on, as the two sides may meet again.
            const bool engine_waits = st.phase == 0 && !st.dep_done;
            const bool original_waits = (flags & 0x800) != 0;
            if (engine_waits != original_waits)
                report.book_phase(fmt::format("row {}: pre-departure wait engine {}, original {}", cur, engine_waits,
                                              hex_flags(flags)));
            // Once the log has left driving while the engine has not, the later rows have no
            // matching tick. Flags 0x200 go on, while 0x210 and 0 end the stretch, and so does a
            // missing cell, which reads as 0. This row's values are not compared.
            if (st.phase == 1 && (flags & 0x210) != 0x200) {
                report.book_phase(fmt::format("row {}: original left the driving loop ({}), engine still driving",
                                              cur, hex_flags(flags)));
                ended = true;
                break;
            }
            compare_rules_row(t, rules_columns, cur, st, base.course, base.limit, report, verbose, out);
            prev = cur;
        }
        // Not ended means that the rows ran out, so no further start can follow. Otherwise the
        // search resumes at cur, which lies after s and so keeps the loop moving.
        if (!ended) break;
        scan = cur;
    }
    report.print(out);
    std::uint64_t compared = 0;
    for (const auto& s : report.stats) compared += s.compared;
    // Without this, a trace with no start row would have no mismatches and pass as a match.
    if (compared == 0) return std::unexpected(nothing_compared());
    return report.mismatches() == 0;
}

// Checks the needed columns before opening the executable, so an unsuitable trace is reported
// first and with its path. The replay repeats the check for callers that hand it a trace directly.
std::expected<bool, Error> replay_rules(std::string_view trace_path, const std::filesystem::path& exe, bool verbose,
                                        std::ostream& out) {
    auto trace = read_oracle_trace(trace_path);
    if (!trace) return std::unexpected(std::move(trace.error()));
    for (const char* name : {"phase_flags", "stage", "difficulty", "station_index", "remaining_time",
                             "pending_time", "stage_clock"})
        if (!trace->has_column(name))
            return std::unexpected(
                Error("trace has no rules columns (needs oracle/rules.schema or full.schema)").context(std::string(trace_path)));
    auto exe_file = read_exe_file(exe);
    if (!exe_file) return std::unexpected(std::move(exe_file.error()));
    const PeImage* image = &exe_file->image;
    RulesReplayTables tables;
    auto rules = engine::RuleTables::load(*image);
    if (!rules) return std::unexpected(Error(rules.error().message()));
    tables.rules = std::move(*rules);
    auto stages = StageTables::load(*image);
    if (!stages) return std::unexpected(Error(std::move(stages.error())));
    tables.stages = std::move(*stages);
    // One base pair is added for each stage in order, so the stage number indexes both lists. A
    // word that cannot be read ends the load, as cursors could not be converted without it.
    for (std::size_t k = 0; k < tables.stages.stages.size(); ++k) {
        const auto offset = static_cast<std::uint32_t>(4 * k);
        auto course = image->u32_at_va(kRulesReplayCourseBaseVa + offset);
        if (!course) return std::unexpected(Error(std::move(course.error())));
        auto limit = image->u32_at_va(kRulesReplayLimitBaseVa + offset);
        if (!limit) return std::unexpected(Error(std::move(limit.error())));
        tables.bases.push_back(CursorBase{*course, *limit});
    }
    auto drive = engine::DriveTables::load(*image);
    if (!drive) return std::unexpected(Error(std::move(drive.error())));
    tables.drive = std::move(*drive);
    return with_display_context(replay_rules_trace(*trace, tables, verbose, out), trace_path);
}

}  // namespace vantrel::tools::trace
