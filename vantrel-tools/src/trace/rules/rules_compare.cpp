/*
 * Turns a rules state into a fixed list of named values, compares that list with one trace row and
 * keeps the tallies for the report. Names, values and resolved columns are matched by position, so
 * the three orders must change together. The caller resolves the columns once, calls the row
 * comparison after each tick, adds phase and gap notes, and prints the report at the end. Missing
 * cells are skipped, so a count shows how often a value could really be checked.
 */
#include "trace/rules/rules_compare.hpp"

#include <bit>

#include <fmt/format.h>

#include "vantrel/base/display.hpp"

namespace vantrel::tools::trace {

namespace {

// The position is the key that ties a name to its value in rules_values and to its column in
// RulesColumns. The last three, at 66 to 68, apply only before departure and must stay at the end,
// because the list is cut short there at other times.
constexpr std::array<const char*, kRulesValuesWaiting> kNames{
    "remaining_time", "pending_time", "stage_clock", "sched_arrival", "clock_skew", "station_index",
    "dist_to_stop_r", "course_cursor", "limit_cursor", "block_index", "block_initial", "aspect",
    "signal_limit", "signal_enforce", "signal_enforce_odo", "restricted_left", "repeater_offset",
    "signal_display", "speed_limit", "limit_state", "limit_enforce_odo", "ats_state", "ats_ticks",
    "ats_chime_start", "horn_state", "horn_deadline", "no_power_state", "early_acc", "target_stops",
    "final_station", "approach_state", "approach_kmh", "eb_ticks", "eb_count", "eb_ticks_approach",
    "repower", "excuse", "stopped_ticks", "forced_stop", "obstacle_state", "obstacle_armed",
    "obstacle_used", "obstacle_target", "derail_kmh", "weather_on", "weather_level", "weather_ticks",
    "wet_rails", "last_lateness", "stop_streak", "pass_streak", "stop_error_sum", "stop_count",
    "continues", "stat0", "stat1", "stat2", "stat3", "stat4", "stat5", "stat6", "stat7", "stat8",
    "stat9", "stat10", "stat11", "dep_counter", "dep_freeze", "dep_released"};

// Also takes bool fields, which become 0 or 1 and so compare with logged integers.
TraceValue i(std::int64_t v) { return TraceValue::make_int(v); }
TraceValue u(std::uint64_t v) { return TraceValue::make_int(static_cast<std::int64_t>(v)); }
TraceValue f(float v) { return TraceValue::make_float(v); }

// Makes the float test strict: -0.0 does not match 0.0, while a NaN matches one with the same
// bits.
std::uint32_t rules_compare_bits(float v) { return std::bit_cast<std::uint32_t>(v); }

}  // namespace

// Cursors are turned from indexes into addresses because the trace logs them that way. With a
// course_base of 0x1000, course_cursor 3 gives 0x1000 + 36 = 0x1024. The result has 66 entries, or
// 69 while the engine waits to depart.
std::vector<RulesValue> rules_values(const engine::RulesState& s, std::uint32_t course_base,
                                     std::uint32_t limit_base) {
    const std::array<TraceValue, kRulesValues> values{
        i(s.remaining_time), i(s.pending_time), i(s.stage_clock), i(s.sched_arrival), i(s.clock_skew),
        u(s.station_index), i(s.dist_to_stop_r),
        // Cursor indexes are bounded by their lists, so the address form cannot overflow.
        i(static_cast<std::int64_t>(s.course_cursor) * 12 + course_base),
        i(static_cast<std::int64_t>(s.limit_cursor) * 12 + limit_base), u(s.block_index), u(s.block_initial),
        i(s.aspect), f(s.signal_limit), i(s.signal_enforce), i(s.signal_enforce_odo), i(s.restricted_left),
        i(s.repeater_offset), i(s.signal_display), f(s.speed_limit), i(s.limit_state), i(s.limit_enforce_odo),
        i(s.ats_state), i(s.ats_ticks), i(s.ats_chime_start), i(s.horn_state), i(s.horn_deadline),
        i(s.no_power_state), i(s.early_acc), i(s.target_stops), i(s.final_station), i(s.approach_state),
        f(s.approach_kmh), i(s.eb_ticks), i(s.eb_count), i(s.eb_ticks_approach), i(s.repower), i(s.excuse),
        i(s.stopped_ticks), i(s.forced_stop), i(s.obstacle_state), i(s.obstacle_armed), i(s.obstacle_used),
        f(s.obstacle_target), f(s.derail_kmh), i(s.weather_on), i(s.weather_level), i(s.weather_ticks),
        i(s.wet_rails), i(s.last_lateness), i(s.stop_streak), i(s.pass_streak), f(s.stop_error_sum),
        i(s.stop_count), i(s.continues), i(s.stats[0]), i(s.stats[1]), i(s.stats[2]), i(s.stats[3]),
        i(s.stats[4]), i(s.stats[5]), i(s.stats[6]), i(s.stats[7]), i(s.stats[8]), i(s.stats[9]),
        i(s.stats[10]), i(s.stats[11])};
    std::vector<RulesValue> out;
    out.reserve(kRulesValuesWaiting);
    for (std::size_t k = 0; k < kRulesValues; ++k) out.push_back(RulesValue{kNames[k], values[k]});
    // Outside the wait these entries are left out entirely, so their logged cells are not compared
    // at all. Being last, they shift no other position.
    if (s.phase == 0 && !s.dep_done) {
        out.push_back(RulesValue{kNames[66], i(s.dep_counter)});
        out.push_back(RulesValue{kNames[67], i(s.dep_freeze)});
        out.push_back(RulesValue{kNames[68], i(s.dep_released)});
    }
    return out;
}

RulesColumns::RulesColumns(const OracleTrace& trace) {
    for (std::size_t k = 0; k < kRulesValuesWaiting; ++k) columns[k] = trace.column(kNames[k]);
}

// Decides from the log alone whether a row is to be skipped. If the game_flags column exists, its
// bit 0x4 settles the matter and global_tick is not consulted. Otherwise a row repeats its
// predecessor when global_tick has not moved: 500 after 500 is no tick, 501 after 500 is one.
bool row_without_tick(const OracleTrace& trace, std::size_t row) {
    if (const Column flags = trace.column("game_flags")) {
        const TraceValue v = trace.value(row, flags);
        return v.is_int() && (v.i & 0x4) != 0;
    }
    // The first row has no predecessor to repeat, so it counts as a tick.
    if (row == 0) return false;
    const Column tick = trace.column("global_tick");
    if (!tick) return false;
    const TraceValue a = trace.value(row, tick);
    const TraceValue b = trace.value(row - 1, tick);
    if (a.kind != b.kind) return false;
    // Two missing counters in a row are taken as no tick; a missing one beside a logged one is
    // taken as a tick by the test above.
    if (a.is_missing()) return true;
    if (a.is_int()) return a.i == b.i;
    return a.f == b.f;
}

// The replay reports some gaps again on each tick, so a text already present is dropped and each
// note prints once, in the order first seen.
void RulesReport::add_gap(std::string_view text) {
    for (const auto& g : gaps)
        if (g == text) return;
    gaps.emplace_back(text);
}

// Books a disagreement about the phase under its own name. It is called only on disagreement, so
// compared and mismatched rise together and the printed ratio is not a share of all ticks.
void RulesReport::book_phase(std::string message) {
    ColumnStat* s = nullptr;
    for (auto& e : stats)
        if (e.name == "phase") { s = &e; break; }
    if (s == nullptr) {
        stats.push_back(ColumnStat{std::nullopt, "phase", 0, 0});
        // The pointer is taken after the push_back, which may move the entries, and nothing is
        // added while it is in use.
        s = &stats.back();
    }
    ++s->compared;
    ++s->mismatched;
    if (!s->first) s->first = std::move(message);
}

std::uint64_t RulesReport::mismatches() const {
    std::uint64_t n = 0;
    for (const auto& s : stats) n += s.mismatched;
    return n;
}

// Columns with a mismatch get a line each, with the first one in words; those without are gathered
// into a single line of names.
void RulesReport::print(std::ostream& out) const {
    out << fmt::format("rules: {} stretches, {} ticks, {} mismatching values\n", stretches, ticks, mismatches());
    std::string exact;
    for (const auto& s : stats) {
        if (s.mismatched > 0) {
            out << fmt::format("  {:<20} {:>7} / {:<7} differ; first: {}\n", s.name, s.mismatched, s.compared,
                               s.first.value_or(""));
            continue;
        }
        if (!exact.empty()) exact += ' ';
        exact += s.name;
        // Results are compared at most once for a finished stretch, so the count is shown to tell
        // how few checks stand behind the word exact.
        if (s.name.starts_with("result.")) exact += fmt::format("({})", s.compared);
    }
    out << fmt::format("  exact: {}\n", exact);
    for (const auto& g : gaps) out << fmt::format("  gap: {}\n", g);
}

// Compares one row with the state after the tick that belongs to it, or with the freshly restored
// state on a start row. Each comparable value is booked whether it matches or not, so that the
// report can give proportions.
void compare_rules_row(const OracleTrace& trace, const RulesColumns& columns, std::size_t row,
                       const engine::RulesState& s, std::uint32_t course_base, std::uint32_t limit_base,
                       RulesReport& report, bool verbose, std::ostream& out) {
    const auto values = rules_values(s, course_base, limit_base);
    for (std::size_t k = 0; k < values.size(); ++k) {
        const RulesValue& e = values[k];
        TraceValue cell = trace.value(row, columns.columns[k]);
        if (cell.is_missing()) continue;
        const std::string_view name = e.name;
        // Only the low 16 bits of these two cells count, read as signed: a logged 65535 is
        // compared as -1 and 65541 as 5.
        if (cell.is_int() && (name == "pass_streak" || name == "weather_ticks"))
            cell.i = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint64_t>(cell.i)));
        bool matched = false;
        std::string text;
        if (e.value.is_int()) {
            // An integer value has no meaningful comparison with a Float cell, so such a cell is
            // skipped and not booked as a mismatch.
            if (!cell.is_int()) continue;
            matched = e.value.i == cell.i;
            if (!matched) text = fmt::format("engine {} vs original {}", e.value.i, cell.i);
        } else {
            // An Int cell is converted to f32 first, so a whole number logged as an integer can
            // still match.
            const float logged = *cell.as_f32();
            matched = rules_compare_bits(e.value.f) == rules_compare_bits(logged);
            if (!matched)
                text = fmt::format("engine {} ({:08x}) vs original {} ({:08x})", display_float(e.value.f),
                                   rules_compare_bits(e.value.f), display_float(logged), rules_compare_bits(logged));
        }
        if (!matched && verbose) out << fmt::format("row {}: {} {}\n", row, name, text);
        // The message refers to row and text by reference, so it has to be built before this pass
        // of the loop ends.
        report.book(name, matched, [&] { return fmt::format("row {}: {}", row, text); });
    }
}

}  // namespace vantrel::tools::trace
