/*
 * Runs the engine from two ticked rows before the first pre-departure row to the end of the trace,
 * feeding it the logged inputs and comparing its state after each tick. run_pass makes one such
 * run on a fresh Drive; run_drive_replay repeats it while a pass asks for a further stretch of
 * rows with the horn held, which happens only when button presses are not logged. Within a row the
 * order is fixed: a due station finish or continue, the global tick, the inputs, the tick, then
 * the comparison. Station finishes and continues are not logged as such but scheduled from flag
 * bits that fall between ticked rows.
 */
#include "trace/drive/drive_replay.hpp"
#include "trace/exe_file.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "data/tool_errors.hpp"
#include "trace/rules/rules_compare.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/formats/pe_image.hpp"

namespace vantrel::tools::trace {

namespace {

using engine::Drive;
using engine::DriveEvent;
using engine::DrivePhase;
using engine::TimeReason;

// A run of rows, both ends included, on which the horn is taken as held although the trace does
// not log it.
struct HornWindow {
    std::size_t first = 0;
    std::size_t last = 0;
    bool operator==(const HornWindow&) const = default;
};

// Bounds the repeats: each retry adds one window, so at most 65 passes are made.
constexpr std::size_t kMaxHornWindows = 64;

// True when at least one bit of the mask is set, so a negated call means that all of them are
// clear. A cell that is not an integer counts as having none.
bool int_with(const TraceValue& v, std::int64_t mask) { return v.is_int() && (v.i & mask) != 0; }

// Keeps the value modulo 2^32, so that a tick logged as a negative number still compares equal to
// the engine's unsigned one: -1 becomes 4294967295.
std::uint32_t drive_replay_low32(std::int64_t v) { return static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)); }

// The search is strictly before the given row. The index runs one ahead of the row it tests, so
// the unsigned counter stops at 0 without wrapping.
std::optional<std::size_t> last_tick_row_before(const OracleTrace& t, std::size_t row) {
    for (std::size_t r = row; r > 0; --r)
        if (!row_without_tick(t, r - 1)) return r - 1;
    return std::nullopt;
}

std::expected<std::uint64_t, Error> non_negative(std::int64_t v) {
    if (v < 0) return std::unexpected(Error("number too small to fit in target type"));
    return static_cast<std::uint64_t>(v);
}

// remaining_time as logged, else remaining_counter.
std::optional<std::int64_t> start_value(const OracleTrace& t, std::size_t row) {
    if (const TraceValue v = t.value(row, "remaining_time"); v.is_int()) return v.i;
    if (const TraceValue v = t.value(row, "remaining_counter"); v.is_int()) return v.i;
    return std::nullopt;
}

std::optional<float> scale_cell(const OracleTrace& t, std::size_t row, std::string_view name) {
    return t.value(row, name).as_f32();
}

// Takes the lowest of the four difficulties whose table entries agree with the row. The scales
// must match bit for bit, and a cell that is not logged rules nothing out, so a row with none of
// the three gives the first difficulty the tables cover.
std::expected<std::uint64_t, Error> infer_difficulty(const OracleTrace& t, std::size_t p, std::uint64_t stage,
                                                     const ReplayEngine& engine) {
    const auto grade = scale_cell(t, p, "grade_scale");
    const auto curve = scale_cell(t, p, "curve_scale");
    const auto start = start_value(t, p);
    const engine::DriveTables& dt = engine.drive_tables;
    const Error none("no difficulty matches the trace");
    // Checked before the loop because the stage indexes the start times there as well as the scale
    // tables.
    if (stage >= dt.stage_train.size()) return std::unexpected(none);
    const std::size_t tables = std::min(dt.grade_scale.size(), dt.curve_scale.size());
    for (std::uint64_t d = 0; d < 4; ++d) {
        // The scale tables hold four entries in a row per stage: stage 2 with difficulty 3 reads
        // entry 11.
        const std::size_t i = static_cast<std::size_t>(stage * 4 + d);
        if (i >= tables) continue;
        if (grade && std::bit_cast<std::uint32_t>(*grade) != std::bit_cast<std::uint32_t>(dt.grade_scale[i])) continue;
        if (curve && std::bit_cast<std::uint32_t>(*curve) != std::bit_cast<std::uint32_t>(dt.curve_scale[i])) continue;
        if (start && *start != std::int64_t{engine.rule_tables.start_seconds.at(stage, d)}) continue;
        return d;
    }
    return std::unexpected(none);
}

bool has_time_event(const engine::DriveEvents& events, std::initializer_list<TimeReason> reasons) {
    for (const auto& e : events)
        if (e.is<DriveEvent::Time>() &&
            std::find(reasons.begin(), reasons.end(), e.as<DriveEvent::Time>().reason) != reasons.end())
            return true;
    return false;
}

// A value outside 0..255 becomes notch 0 and is not cut down to its low byte; 260 gives 0, not 4.
std::uint8_t notch_cell(const TraceValue& v) {
    return v.is_int() && v.i >= 0 && v.i <= 255 ? static_cast<std::uint8_t>(v.i) : std::uint8_t{0};
}

// The tick is held in two places, the drive and the rules state's replay tick. Both are set
// together so that the rules do not go on from an old value.
void set_global_tick(Drive& d, std::uint32_t g) {
    d.global_tick = g;
    d.rules.replay_tick.tick = g;
}

// When asks is set, the pass stopped at a missed horn and its report covers only the rows before
// that one.
struct Pass {
    DriveReplayReport report;
    std::optional<HornWindow> asks;
};

// The phase tests below are applied only to a loaded drive with no mode set.
bool normal_loaded(const Drive& d) { return !d.mode && d.loaded; }

std::expected<Pass, Error> run_pass(const OracleTrace& t, const ReplayEngine& engine,
                                    const std::filesystem::path& data_dir, bool verbose,
                                    DriveReplayObserver* observer, const std::vector<HornWindow>& windows,
                                    std::ostream& out) {
    Pass pass;
    DriveReplayReport& report = pass.report;
    report.uncompared = uncompared_columns(t);
    const bool has_pressed = t.has_column("buttons_pressed");
    if (!t.has_column("buttons_held"))
        report.gaps.emplace_back("buttons_held not logged: horn released except inferred windows");
    if (!has_pressed)
        report.gaps.emplace_back("buttons_pressed not logged: horn/ATS confirm presses assumed absent");
    if (!t.has_column("difficulty")) report.gaps.emplace_back("difficulty not logged: inferred from the train tables");

    const Column flags_col = t.column("phase_flags");
    std::optional<std::size_t> pre;
    // The first row with the 0x800 bit anchors the replay: stage, station and difficulty are all
    // read from it.
    for (std::size_t r = 0; r < t.row_count() && !pre; ++r)
        if (int_with(t.value(r, flags_col), 0x800)) pre = r;
    if (!pre) return std::unexpected(Error("no pre-departure row"));
    const std::size_t p = *pre;

    auto stage_cell = t.int_value(p, "stage");
    if (!stage_cell) return std::unexpected(std::move(stage_cell.error()));
    auto stage = non_negative(*stage_cell);
    if (!stage) return std::unexpected(std::move(stage.error()));
    std::uint64_t station = 0;
    // A station that is not logged leaves the start at station 0, while a missing stage is an
    // error.
    if (const TraceValue s = t.value(p, "station_index"); s.is_int()) {
        auto v = non_negative(s.i);
        if (!v) return std::unexpected(std::move(v.error()));
        station = *v;
    }
    std::uint64_t difficulty = 0;
    if (const TraceValue dv = t.value(p, "difficulty"); dv.is_int()) {
        auto v = non_negative(dv.i);
        if (!v) return std::unexpected(std::move(v.error()));
        difficulty = *v;
    } else {
        auto v = infer_difficulty(t, p, *stage, engine);
        if (!v) return std::unexpected(std::move(v.error()));
        difficulty = *v;
    }

    // The run starts two ticked rows early, so the engine has already ticked twice when it comes
    // to the pre-departure row.
    const auto k2 = ticked_row_two_before(t, p);
    if (!k2) return std::unexpected(std::move(k2.error()));

    auto made = Drive::make(engine.drive_tables, engine.rule_tables, engine.stage_tables, *stage, difficulty, station,
                            std::make_unique<ToolsFileSource>(data_dir));
    if (!made) return std::unexpected(drive_failure(made.error()));
    Drive d = std::move(*made);
    // The phase of the three-tick counter is not logged, so it is recovered from where the
    // remaining time changes in the trace.
    d.rules.transfer_ticks = drive_three_tick_counter(t, *k2);
    // One less than the logged tick, because the first row is compared only after the engine has
    // ticked. The subtraction is unsigned, so a logged 0 starts from 4294967295.
    if (const TraceValue g = t.value(*k2, "global_tick"); g.is_int()) set_global_tick(d, drive_replay_low32(g.i) - 1u);
    const CursorBase base = engine.cursor_base(*stage);
    const bool lags = last_notch_lags(t);
    if (observer) observer->start(d);

    const Column power_col = t.column("power_notch");
    const Column brake_col = t.column("brake_notch");
    const Column held_col = t.column("buttons_held");
    const Column pressed_col = t.column("buttons_pressed");
    const Column tick_col = t.column("global_tick");
    // Rows on which a station finish or a continue must run before the tick. A due row equal to
    // the row count is never reached, so the step is dropped at the end of the trace.
    std::optional<std::size_t> finish_due;
    std::optional<std::size_t> continue_due;
    std::size_t horn_sign_row = 0;
    bool horn_sign_seen = false;
    bool segment_seen = false;
    bool before_first_segment = true;
    bool prev_heading_invalid = true;
    std::uint64_t restores = 0;
    std::uint64_t signal_skips = 0;

    for (std::size_t row = *k2; row < t.row_count(); ++row) {
        if (row_without_tick(t, row)) continue;
        const auto before = last_tick_row_before(t, row);
        const auto g = t.global_tick_before(row);
        if (finish_due && *finish_due == row) {
            std::optional<std::vector<engine::ReplayStationTick>> ticks;
            // When the tick to use for this row differs from the one logged on the ticked row
            // before, the station finish is given that tick through the replay ticks.
            if (row > 0 && g && before) {
                const TraceValue bt = t.value(*before, tick_col);
                if (bt.is_int() && drive_replay_low32(bt.i) != *g)
                    ticks = std::vector<engine::ReplayStationTick>(256, engine::ReplayStationTick{1, *g});
            }
            d.set_replay_station_ticks(std::move(ticks));
            auto result = d.finish_station();
            // Cleared before the result is looked at, so the ticks serve this one finish even if
            // it fails.
            d.set_replay_station_ticks(std::nullopt);
            if (!result) return std::unexpected(drive_failure(result.error()));
            if (observer) observer->after_station_finish(d, *result);
            ++report.station_results;
            finish_due.reset();
        }
        if (continue_due && *continue_due == row) {
            auto done = d.continue_run();
            if (!done) {
                // A continue refused for the wrong phase ends the run but keeps the rows compared
                // so far, and stopped_early then makes matched() false. Other errors discard the
                // whole pass.
                if (!done.error().is<engine::DriveError::WrongPhase>()) return std::unexpected(drive_failure(done.error()));
                report.stopped_early = fmt::format("row {}: {}", row, done.error().message());
                break;
            }
            ++report.continues;
            continue_due.reset();
        }
        // The trace's tick replaces the engine's only where it jumps. If the ticked row before
        // logged 500 and this row starts from 380, the engine is set to 380 before it ticks;
        // without this, the later rows would run on from the wrong tick.
        if (before && g) {
            const TraceValue bt = t.value(*before, tick_col);
            if (bt.is_int() && *g != drive_replay_low32(bt.i)) {
                set_global_tick(d, *g);
                ++restores;
            }
        }

        // Inputs: the notches of the row the game read them from.
        const TraceValue flags_cell = t.value(row, flags_col);
        std::uint8_t power = 0;
        std::uint8_t brake = 0;
        std::optional<std::size_t> notch_row = row;
        // With lagging notches the input comes from the ticked row before. On the first
        // pre-departure row that row belongs to another state, so power 0 and brake 9 are used in
        // its place.
        if (int_with(flags_cell, 0x800) && lags && before) {
            if (int_with(t.value(*before, flags_col), 0x800)) notch_row = *before;
            else {
                notch_row.reset();
                brake = 9;
            }
        } else if (lags && before) {
            notch_row = *before;
        }
        if (notch_row) {
            power = notch_cell(t.value(*notch_row, power_col));
            brake = notch_cell(t.value(*notch_row, brake_col));
        }
        const bool in_window = std::any_of(windows.begin(), windows.end(),
                                           [&](const HornWindow& w) { return row >= w.first && row <= w.last; });
        const TraceValue held = t.value(row, held_col);
        const TraceValue pressed = t.value(row, pressed_col);
        // The button bits are clear while pressed: 0xfeff means the horn is held and 0xffff that
        // it is not. A cell that is not logged counts as released, except for the horn inside an
        // inferred window.
        const bool horn_held = (held.is_int() && (held.i & 0x100) == 0) || in_window;
        const bool horn_pressed = pressed.is_int() && (pressed.i & 0x100) == 0;
        const bool ats_confirm = pressed.is_int() && (pressed.i & 0x100000) == 0;
        const auto input = engine::DriveInput::make(horn_held ? 1 : 0, horn_pressed ? 1 : 0, ats_confirm ? 1 : 0,
                                                    power, brake);

        if (observer) observer->before_tick(d);
        const engine::TickOutput tick = d.tick(input);
        if (observer) observer->after_tick(row, d, tick, horn_held);

        // A missed horn after a horn sign means that the horn should perhaps have been held. With
        // the sign on row 1200 and the miss on row 1260, the pass gives up and asks for rows 1201
        // to 1260.
        if (!has_pressed) {
            for (const auto& e : tick.events)
                if (e.is<DriveEvent::HornSign>()) {
                    horn_sign_row = row;
                    horn_sign_seen = true;
                }
            if (horn_sign_seen && has_time_event(tick.events, {TimeReason::HornMissed})) {
                pass.asks = HornWindow{horn_sign_row + 1, row};
                return pass;
            }
        }
        if (verbose && !tick.events.empty())
            out << fmt::format("row {}: events {}\n", row, engine::debug_text(tick.events));
        // A miss gets this far only if no horn sign was seen in the pass, since otherwise the
        // block above has returned. The row is left before it is compared.
        if (!has_pressed && has_time_event(tick.events, {TimeReason::Horn, TimeReason::HornMissed})) {
            report.run_ended =
                fmt::format("row {}: horn outcome without logged buttons; compared up to the row before", row);
            if (report.ticks > 0) --report.ticks;
            break;
        }
        // A cleared drive ends the run before its row is counted or compared.
        if (normal_loaded(d) && d.phase() == DrivePhase::Cleared) {
            report.run_ended = fmt::format("row {}, cleared", row);
            break;
        }
        ++report.ticks;
        if (tick.loaded_now) {
            ++report.segments;
            before_first_segment = false;
            // Read before segment_seen is set, so t_prev_heading is left out on the first setup
            // row and compared again from the next tick on. On later setups it stays in the
            // comparison.
            prev_heading_invalid = !segment_seen;
            segment_seen = true;
        } else {
            before_first_segment = !segment_seen;
            prev_heading_invalid = !segment_seen;
        }

        DriveColumnFilter filter;
        filter.before_first_segment = before_first_segment;
        filter.prev_heading_invalid = prev_heading_invalid;
        const bool arrived = normal_loaded(d) && d.phase() == DrivePhase::Arrived;
        // From arrival on, the whole set of rules values is left out, along with three further
        // columns; the physics and the drive's own values are still compared unless they share one
        // of those names.
        if (arrived) {
            filter.skip = {"remaining_counter", "sched_next", "seconds_late"};
            for (const auto& v : rules_values(d.rules, base.course, base.limit)) filter.skip.emplace_back(v.name);
        }
        // Both ends belong to the range: 1099 and 1103 drop the column for this row, 1104 does
        // not. The dropped rows are counted for the gap note.
        if (const TraceValue s = t.value(row, "hud_signal_tbl"); s.is_int() && s.i >= 1099 && s.i <= 1103) {
            filter.emergency_signal = true;
            ++signal_skips;
        }
        const bool game_over = normal_loaded(d) && d.phase() == DrivePhase::GameOver;
        // The running bit was set on the ticked row before, and now both it and 0x2 are clear
        // while the engine is in game over. The trace has left the drive, so this row is not
        // compared.
        if (game_over && row > 0 && before && int_with(t.value(*before, flags_col), 0x200) &&
            !int_with(flags_cell, 0x200 | 0x2)) {
            report.run_ended = fmt::format("row {}, left at the continue screen", row);
            break;
        }
        compare_drive_row(t, row, d, base, filter, report.stats, verbose, out);

        const std::int64_t f = flags_cell.is_int() ? flags_cell.i : 0;
        std::int64_t q = 0;
        // Falling bits are looked for against the last ticked row, not the row just above, so a
        // tickless row between the two does not hide the change.
        if (before)
            if (const TraceValue qv = t.value(*before, flags_col); qv.is_int()) q = qv.i;
        // If bit 0x40 falls on row 900 and the next two rows tick, the finish runs on row 902
        // ahead of its tick.
        if (arrived && (f & 0x40) == 0 && (q & 0x40) != 0) finish_due = nth_tick_row_after(t, row, 2);
        // Both bits of 0x410 must now be clear and at least one of them set before. Bit 0x2 then
        // decides between a continue on the next ticked row and the end of the run.
        if (game_over && (f & 0x410) == 0 && (q & 0x410) != 0) {
            if ((f & 0x2) == 0) {
                report.run_ended = fmt::format("row {}, no continue", row);
                break;
            }
            continue_due = nth_tick_row_after(t, row, 1);
        }
    }

    // Without a segment setup the track columns were skipped throughout, so the pass is an error
    // and not a thin match.
    if (!segment_seen) return std::unexpected(Error("the engine never reached a segment setup"));
    if (signal_skips > 0)
        report.gaps.push_back(fmt::format(
            "hud_signal_tbl not compared on {} rows of the emergency-stop signal (the game's navigator draws it)",
            signal_skips));
    if (restores > 0)
        report.gaps.push_back(fmt::format("global tick restored by replay playback {} times: taken from the trace",
                                          restores));
    return pass;
}

void add_window_notes(DriveReplayReport& report, const std::vector<HornWindow>& windows) {
    for (const auto& w : windows)
        report.gaps.push_back(fmt::format("horn held inferred for rows {}..={}", w.first, w.last));
}

}  // namespace

// Tickless rows are stepped over: with setup at 10 and row 9 tickless, the result is 7. Fewer than
// two ticked rows before the setup is an error.
std::expected<std::size_t, Error> ticked_row_two_before(const OracleTrace& t, std::size_t setup) {
    const Error no_rows("no rows before the first setup");
    const auto k1 = last_tick_row_before(t, setup);
    if (!k1 || *k1 == 0) return std::unexpected(no_rows);
    const auto k2 = last_tick_row_before(t, *k1);
    if (!k2) return std::unexpected(no_rows);
    return *k2;
}

// Walks the ticked rows from the start until the remaining time first moves by one, and turns
// their count into the counter's starting value. If the move shows on the fifth ticked row, k is 4
// and the result is 2 - 4 % 3 = 1. A trace with no such move gives 0.
std::int32_t drive_three_tick_counter(const OracleTrace& t, std::size_t from) {
    std::uint64_t k = 0;
    std::optional<std::size_t> prev;
    for (std::size_t cur = from; cur < t.row_count(); ++cur) {
        if (row_without_tick(t, cur)) continue;
        if (prev) {
            const auto a = start_value(t, *prev);
            const auto b = start_value(t, cur);
            if (a && b) {
                // Logged values are any i64: the neighbours are formed only where they exist.
                const bool up = *a != std::numeric_limits<std::int64_t>::max() && *b == *a + 1;
                const bool down = *a != std::numeric_limits<std::int64_t>::min() && *b == *a - 1;
                const TraceValue p = t.value(*prev, "pending_time");
                // A logged pending time fixes the direction: a positive one accepts only a rise
                // and a negative one only a fall. When it is not logged, either will do.
                const bool match = p.is_int() ? (up && p.i > 0) || (down && p.i < 0) : up || down;
                // The counter counts down from 2 and wraps every three ticks.
                if (match) return static_cast<std::int32_t>(2 - k % 3);
            }
        }
        // Ticks are counted even where the remaining time is not logged, as the counter's phase
        // depends on the number of ticks alone.
        ++k;
        prev = cur;
    }
    return 0;
}

// Each pass replays from the beginning with all the windows found so far. The observer is started
// anew by each one, and with verbose set the differences of an abandoned pass have already been
// printed.
std::expected<DriveReplayReport, Error> run_drive_replay(const OracleTrace& trace, const ReplayEngine& engine,
                                                         const std::filesystem::path& data_dir, bool verbose,
                                                         DriveReplayObserver* observer, std::ostream& out) {
    std::vector<HornWindow> windows;
    for (;;) {
        auto pass = run_pass(trace, engine, data_dir, verbose, observer, windows, out);
        if (!pass) return std::unexpected(std::move(pass.error()));
        if (!pass->asks) {
            add_window_notes(pass->report, windows);
            return std::move(pass->report);
        }
        const HornWindow w = *pass->asks;
        // Being asked for the same window twice means that holding the horn there did not prevent
        // the miss, and another pass would end in the same place.
        const bool again = std::find(windows.begin(), windows.end(), w) != windows.end();
        if (again || windows.size() >= kMaxHornWindows) {
            // The penalty row and what follows were not compared: say so, or a replay that
            // stopped here would pass without a word.
            DriveReplayReport report = std::move(pass->report);
            report.run_ended =
                again ? fmt::format("row {}: horn window {}..={} already tried; compared up to the row before",
                                    w.last, w.first, w.last)
                      : fmt::format("row {}: {} horn windows tried; compared up to the row before", w.last,
                                    kMaxHornWindows);
            if (observer) observer->clear();
            add_window_notes(report, windows);
            return report;
        }
        windows.push_back(w);
    }
}

std::expected<bool, Error> replay_drive(std::string_view trace_path, const std::filesystem::path& exe,
                                        const std::filesystem::path& data_dir, bool verbose, std::ostream& out) {
    auto trace = read_oracle_trace(trace_path);
    if (!trace) return std::unexpected(std::move(trace.error()));
    auto exe_file = read_exe_file(exe);
    if (!exe_file) return std::unexpected(std::move(exe_file.error()));
    // Points into exe_file, which has to stay alive while the image is in use.
    const PeImage* image = &exe_file->image;
    auto engine = build_replay_engine(*image);
    if (!engine) return std::unexpected(std::move(engine.error()));
    auto report = with_trace_context(run_drive_replay(*trace, *engine, data_dir, verbose, nullptr, out), trace_path);
    if (!report) return std::unexpected(std::move(report.error()));
    print_drive_report(*report, out);
    // A report with nothing compared has no mismatches either and would pass as a match, so it is
    // turned into an error once it has been printed.
    if (report->compared() == 0) return std::unexpected(nothing_compared().context(std::string(trace_path)));
    return report->matched();
}

}  // namespace vantrel::tools::trace
