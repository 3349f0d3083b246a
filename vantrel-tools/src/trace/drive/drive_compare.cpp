/*
 * Flattens a Drive's state into named values and books each one against the trace cell of the same
 * name. compare_drive_row pulls the list from drive_values, drops what the caller's filter skips
 * and adds the outcomes to a list of column statistics that the caller keeps across rows. The
 * report's totals and its printed form are worked out from those statistics alone. The row must be
 * compared after the engine has run that row's tick, since the values are read from the Drive as
 * it stands.
 */
#include "trace/drive/drive_compare.hpp"

#include <algorithm>
#include <bit>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "trace/rules/rules_compare.hpp"
#include "vantrel/base/display.hpp"

namespace vantrel::tools::trace {

namespace {

using engine::Drive;

void add_int(std::vector<DriveValue>& v, std::string_view name, std::int64_t x) {
    v.push_back(DriveValue{std::string(name), TraceValue::make_int(x)});
}
void add_float(std::vector<DriveValue>& v, std::string_view name, float x) {
    v.push_back(DriveValue{std::string(name), TraceValue::make_float(x)});
}

// The hint value no logged i64 equals, compared when no hint is due.
constexpr std::int64_t kNoHint = std::numeric_limits<std::int64_t>::min();

// Floats are compared by bit pattern, not by value, so 0.0 and -0.0 count as different and two
// NaNs with the same bits count as equal.
std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

}  // namespace

// The rules values come first, then the physics readout, then the drive's own. A name left out of
// the list is not compared on that row, which is how the conditional groups below drop out when
// the engine has nothing to show for them.
std::vector<DriveValue> drive_values(const Drive& d, CursorBase base) {
    std::vector<DriveValue> v;
    const engine::RulesState& r = d.rules;
    for (const auto& rv : rules_values(r, base.course, base.limit)) v.push_back(DriveValue{rv.name, rv.value});
    for (const auto& p : physics_readout(d.physics)) add_float(v, p.name, p.value);

    // The drive's own values. Several columns of the trace name the source game's variables
    // that the engine keeps in the rules state under the name of what they stand for; those
    // without a counterpart in the engine are not compared.
    add_int(v, "global_tick", d.global_tick);
    add_int(v, "traffic_state", d.traffic.traffic_state);
    add_float(v, "gradient", d.gradient);
    add_float(v, "heading", d.heading);
    add_float(v, "units_to_stop", d.units_to_stop);
    add_int(v, "engine_index", static_cast<std::int64_t>(d.pos.engine_index));
    add_int(v, "track_class_ahead", d.track_class_ahead);
    add_float(v, "dist_to_stop", r.dist_to_stop);
    add_int(v, "overrun_state", r.ats_state);
    add_int(v, "power_cut", r.no_power_state);
    add_int(v, "slippery", r.weather_level);
    add_float(v, "atc_limit_kmh", r.derail_kmh);
    add_int(v, "brake_load", d.station_brake_load());
    add_int(v, "train_type", static_cast<std::int64_t>(d.physics.train_type));
    add_float(v, "grade_scale", d.physics.grade_scale);
    add_float(v, "curve_scale", d.physics.curve_scale);
    add_float(v, "traction_scale", d.physics.traction_scale);
    add_float(v, "brake_scale", d.physics.brake_scale);
    add_int(v, "stage", static_cast<std::int64_t>(r.stage));
    add_int(v, "difficulty", static_cast<std::int64_t>(r.difficulty));
    add_int(v, "remaining_counter", r.remaining_time);
    const engine::SignalPeek shown = r.current_hint(d.physics.odometer);
    // No signal on show is given as -1, so a row that logs a signal id while the engine shows none
    // is a difference and not a skipped cell.
    add_int(v, "hud_signal_tbl", shown.shown != 0 ? std::int64_t{shown.id} : std::int64_t{-1});

    // Offered only while the drive is running. A shown remaining time of 15 gives 5, and 14 gives
    // 4.
    if (d.is_running()) add_int(v, "hud_time_pal", r.shown_remaining >= 15 ? 5 : 4);
    // The name has no column of its own in the comparison: compare_drive_row checks this 0 or 1
    // against bit 8 of phase_flags.
    add_int(v, "obstacle_scene", r.next_scene_sample().has_value() ? 1 : 0);
    add_float(v, "fov", static_cast<float>(r.hold_ticks()));
    // Both names are listed whether or not a hint is due, so a number logged while the engine has
    // no hint shows up as a difference.
    if (const auto hint = r.peek_hint(d.physics.odometer)) {
        add_int(v, "hint_ticks", hint->ticks);
        add_int(v, "hint_delay", hint->delay);
    } else {
        add_int(v, "hint_ticks", kNoHint);
        add_int(v, "hint_delay", kNoHint);
    }
    // stop_record gives null when there is no record, and the six camera columns are then left
    // uncompared for the row.
    if (const engine::ObstacleSceneRecord* rec = r.stop_record()) {
        add_float(v, "cam_eye_x", rec->eye.x);
        add_float(v, "cam_eye_y", rec->eye.y);
        add_float(v, "cam_eye_z", rec->eye.z);
        add_float(v, "cam_target_x", rec->target.x);
        add_float(v, "cam_target_y", rec->target.y);
        add_float(v, "cam_target_z", rec->target.z);
    }
    if (d.mode) {
        const engine::BonusState& b = *d.mode;
        add_float(v, "bonus_speed", b.speed);
        add_float(v, "bonus_cyl", b.brake_cyl);
        add_int(v, "bonus_last_power", b.prev_power);
        add_int(v, "bonus_last_brake", b.prev_brake);
    }
    return v;
}

// The whitelist is tested first but does not overrule the rest: a name inside it can still be
// skipped by a flag or by the skip list.
bool DriveColumnFilter::skips(std::string_view name) const {
    if (only && std::find(only->begin(), only->end(), name) == only->end()) return true;
    if (before_first_segment && (name == "heading" || name == "engine_index" || name == "dist_to_stop" ||
                                 name == "units_to_stop" || name == "dist_to_stop_r"))
        return true;
    if (prev_heading_invalid && name == "t_prev_heading") return true;
    if (emergency_signal && name == "hud_signal_tbl") return true;
    return std::find(skip.begin(), skip.end(), name) != skip.end();
}

std::uint64_t DriveReplayReport::mismatches() const {
    std::uint64_t n = 0;
    for (const auto& s : stats) n += s.mismatched;
    return n;
}

// A value is booked only when the filter passes it and the row holds a usable cell, so the
// compared counts differ from column to column. The phase check at the end is booked for each row
// given, even one without logged flags.
void compare_drive_row(const OracleTrace& trace, std::size_t row, const Drive& d, CursorBase base,
                       const DriveColumnFilter& filter, std::vector<ColumnStat>& stats, bool verbose,
                       std::ostream& out) {
    const std::string_view phase_name = engine::to_string(d.phase());
    const TraceValue flags_cell = trace.value(row, "phase_flags");
    for (const DriveValue& e : drive_values(d, base)) {
        if (filter.skips(e.name)) continue;
        TraceValue cell;
        if (e.name == "obstacle_scene")
            cell = flags_cell.is_int() ? TraceValue::make_int((flags_cell.i >> 8) & 1) : TraceValue::missing();
        else
            cell = trace.value(row, e.name);
        // Only the low 16 bits of these two cells count, read as a signed number: a logged 65535
        // becomes -1 and 40000 becomes -25536. The engine's value is not narrowed, so it has to
        // lie in the signed 16-bit range to match.
        if ((e.name == "pass_streak" || e.name == "weather_ticks") && cell.is_int())
            cell.i = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint64_t>(cell.i)));
        if (cell.is_missing()) continue;
        bool matched = false;
        std::string text;
        if (e.value.is_float()) {
            const float logged = *cell.as_f32();
            matched = bits(e.value.f) == bits(logged);
            if (!matched)
                text = fmt::format("engine {} ({:08x}) vs original {} ({:08x})", display_float(e.value.f),
                                   bits(e.value.f), display_float(logged), bits(logged));
        } else {
            // An integer of the engine has no meaning against a cell of another type, so such a
            // cell is passed over without counting as compared.
            if (!cell.is_int()) continue;
            matched = e.value.i == cell.i;
            if (!matched) text = fmt::format("engine {} vs original {}", e.value.i, cell.i);
        }
        if (verbose && !matched) out << fmt::format("row {}: {} {} [{}]\n", row, e.name, text, phase_name);
        // The wording is passed as a callable and is built only if record_stat asks for it, which
        // spares the formatting on matching rows.
        record_stat(stats, e.name, matched, [&] { return fmt::format("row {} ({}): {}", row, phase_name, text); });
    }

    // A row without integer flags is taken as 0, so it matches only an engine that is neither
    // driving nor waiting.
    const std::int64_t flags = flags_cell.is_int() ? flags_cell.i : 0;
    const bool driving = d.is_running();
    const bool waiting = d.loaded && d.rules.phase == 0 && !d.rules.dep_done;
    // Both bits must agree with the engine. Flags of 0x200 match a running drive that is not
    // waiting, while 0xa00 would need it to be both at once.
    const bool matched = ((flags & 0x200) != 0) == driving && ((flags & 0x800) != 0) == waiting;
    record_stat(stats, "phase", matched, [&] {
        return fmt::format("row {}: flags {:#x}, engine {} (driving {}, waiting {})", row, flags, phase_name, driving,
                           waiting);
    });
}

std::uint64_t DriveReplayReport::compared() const {
    std::uint64_t n = 0;
    for (const auto& s : stats) n += s.compared;
    return n;
}

void print_drive_report(const DriveReplayReport& report, std::ostream& out) {
    const std::uint64_t compared = report.compared();
    out << fmt::format("drive: {} ticks, {} segments, {} station results, {} continues; {} values compared, {} "
                       "mismatching\n",
                       report.ticks, report.segments, report.station_results, report.continues, compared,
                       report.mismatches());
    // These are views into the names held by report.stats, valid here because the report is not
    // changed while it is printed.
    std::vector<std::string_view> exact;
    for (const auto& s : report.stats) {
        if (s.mismatched == 0) {
            exact.push_back(s.name);
            continue;
        }
        out << fmt::format("  {:<20} {:>7} / {:<7} differ; first: {}\n", s.name, s.mismatched, s.compared,
                           s.first.value_or(""));
    }
    // The verdict counts only the columns some row compared; the logged ones no row could
    // compare are named beside it, so that "exact" is never read as covering them.
    out << fmt::format("  exact on {} of {} columns: {}\n", exact.size(), report.stats.size(), fmt::join(exact, " "));
    if (!report.uncompared.empty())
        out << fmt::format("  not compared (no engine counterpart): {}\n", fmt::join(report.uncompared, " "));
    if (report.stopped_early) out << fmt::format("  stopped early: {}\n", *report.stopped_early);
    if (report.run_ended) out << fmt::format("  run ended: {}\n", *report.run_ended);
    for (const auto& g : report.gaps) out << fmt::format("  gap: {}\n", g);
}

std::vector<std::string> uncompared_columns(const OracleTrace& trace) {
    // Logged by the recorder, but the engine computes the signal choice, the schedule and the
    // clock rate elsewhere and keeps no variable of these names; the bonus stage likewise.
    static constexpr std::string_view kNames[] = {
        "signal_model",     "sched_next",   "seconds_late", "clock_speedup", "clock_freeze",
        "bonus_task_speed", "bonus_pair_z", "bonus_shock",  "bonus_count",
    };
    std::vector<std::string> names;
    for (const std::string_view n : kNames)
        if (trace.has_column(n)) names.emplace_back(n);
    return names;
}

// Rows without a tick are stepped over and not counted. With row 10, n 2 and row 11 tickless, rows
// 12 and 13 are counted and 13 is returned. An n of 0 is never reached by the count and gives the
// row count.
std::size_t nth_tick_row_after(const OracleTrace& trace, std::size_t row, std::size_t n) {
    std::size_t seen = 0;
    for (std::size_t r = row + 1; r < trace.row_count(); ++r) {
        if (row_without_tick(trace, r)) continue;
        if (++seen == n) return r;
    }
    return trace.row_count();
}

}  // namespace vantrel::tools::trace
