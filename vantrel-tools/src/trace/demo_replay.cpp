/*
 * Finds the demo drives in a recorded trace, runs each one again in the engine and compares the
 * engine's state with the logged rows. replay_demo loads the trace, the engine tables and the demo
 * data, and find_demo_windows picks out the row ranges. For each range replay_demo_drive starts a
 * Drive, fills in the state it cannot know from the row before, and ticks it once for each row
 * that has a tick. Values that cannot be compared fairly are reported as gaps, not as mismatches.
 */
#include "trace/demo_replay.hpp"
#include "trace/exe_file.hpp"

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "data/tool_errors.hpp"
#include "trace/rules/rules_compare.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/formats/pe_image.hpp"

namespace vantrel::tools::trace {

namespace {

using engine::Drive;

// Bits 0x200 and 0x004 must be set and 0x002 clear; other bits do not matter. 0x204 and 0x205
// pass, 0x206 and 0x200 do not. A cell that is not an integer means no demo.
bool demo_row(const OracleTrace& t, Column flags, std::size_t r) {
    const TraceValue v = t.value(r, flags);
    return v.is_int() && (v.i & 0x206) == 0x204;
}

// Keeps the low 32 bits, so a counter logged as signed or unsigned gives the same result: -1 and
// 4294967295 both become 0xffffffff.
std::uint32_t low32(std::int64_t v) { return static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)); }

// The values of the first tick that depend on the curve the train stood on before the demo,
// which the engine cannot know.
const std::vector<std::string> kCurveTerms = {"curve_sharpness", "t_prev_heading", "t_force", "t_accel"};

std::uint64_t demo_length(DemoKind kind) {
    return kind == DemoKind::Lesson ? engine::kLongDemoTicks : engine::kShortDemoTicks;
}

// The kinds must agree before the values count, so integer 1 and float 1.0 differ. Cells that are
// neither integer nor float are equal when their kinds are.
bool same_cell(const TraceValue& a, const TraceValue& b) {
    if (a.kind != b.kind) return false;
    if (a.is_int()) return a.i == b.i;
    if (a.is_float()) return a.f == b.f;
    return true;
}

// Inherits from row `b` what the engine cannot know of the state before the demo; returns the
// names not logged in a usable form.
std::vector<std::string> inherit(const OracleTrace& t, std::size_t b, Drive& d) {
    // A name that is missing or has the wrong kind is collected here, and its field keeps the
    // value it had.
    std::vector<std::string> missing;
    const auto f32 = [&](const char* name, float& field) {
        if (const auto v = t.value(b, name).as_f32()) field = *v;
        else missing.emplace_back(name);
    };
    f32("heading", d.heading);
    f32("approach_kmh", d.rules.approach_kmh);
    f32("obstacle_target", d.rules.obstacle_target);
    if (const TraceValue v = t.value(b, "ats_chime_start"); v.is_int())
        d.rules.ats_chime_start = static_cast<std::int32_t>(low32(v.i));
    else
        missing.emplace_back("ats_chime_start");
    if (const TraceValue v = t.value(b, "wet_rails"); v.is_int()) d.rules.wet_rails = v.i != 0;
    else missing.emplace_back("wet_rails");
    if (const TraceValue v = t.value(b, "limit_enforce_odo"); v.is_int())
        d.rules.limit_enforce_odo = static_cast<std::int32_t>(low32(v.i));
    else
        missing.emplace_back("limit_enforce_odo");
    return missing;
}

}  // namespace

std::expected<std::vector<DemoWindow>, Error> find_demo_windows(const OracleTrace& t) {
    std::vector<DemoWindow> windows;
    const Column flags = t.column("phase_flags");
    std::size_t r = 0;
    while (r < t.row_count()) {
        if (!demo_row(t, flags, r)) {
            ++r;
            continue;
        }
        // Rows without a tick do not split a demo: demo rows 10 to 20, a tickless row 21 and demo
        // rows 22 to 30 make one window, 10 to 30. A window may also end in tickless rows, which
        // the replay skips.
        std::size_t next = r + 1;
        while (next < t.row_count() && (demo_row(t, flags, next) || row_without_tick(t, next))) ++next;
        auto stage = t.int_value(r, "stage");
        if (!stage) return std::unexpected(std::move(stage.error()));
        // Must come before the cast below, which would turn a negative stage into a huge one.
        if (*stage < 0) return std::unexpected(Error("number too small to fit in target type"));
        const auto s = static_cast<std::uint64_t>(*stage);
        windows.push_back(DemoWindow{r, next - 1, s, s == kLessonDemoStage ? DemoKind::Lesson : DemoKind::Route});
        r = next;
    }
    return windows;
}

std::expected<DriveReplayReport, Error> replay_demo_drive(const OracleTrace& t, const ReplayEngine& engine,
                                                          const engine::DemoDrive& demo,
                                                          const std::filesystem::path& data_dir,
                                                          const DemoWindow& w, bool verbose,
                                                          DriveReplayObserver* observer, std::ostream& out) {
    const TraceValue dv = t.value(w.first, "difficulty");
    if (!dv.is_int())
        return std::unexpected(
            column_missing(w.first, "difficulty").context("the demo replay needs the difficulty column"));
    if (dv.i < 0) return std::unexpected(Error("number too small to fit in target type"));
    // The row before the window supplies the inherited state, so a window at row 0 cannot be
    // replayed.
    if (w.first == 0) return std::unexpected(Error("a demo on the trace's first row"));
    auto made = Drive::make(engine.drive_tables, engine.rule_tables, engine.stage_tables, w.stage,
                            static_cast<std::uint64_t>(dv.i), 0, std::make_unique<ToolsFileSource>(data_dir));
    if (!made) return std::unexpected(drive_failure(made.error()));
    Drive d = std::move(*made);
    // Both counters start one below the first row's logged tick. The subtraction is unsigned, so a
    // logged 0 wraps to 0xffffffff.
    if (const TraceValue g = t.value(w.first, "global_tick"); g.is_int()) {
        d.global_tick = low32(g.i) - 1u;
        d.rules.replay_tick.tick = d.global_tick;
    }
    const bool lesson = w.kind == DemoKind::Lesson;
    d.start_demo(lesson, demo);
    if (observer) observer->start(d);

    DriveReplayReport report;
    report.uncompared = uncompared_columns(t);
    const std::size_t before = w.first - 1;
    // Runs after start_demo, so the logged values replace whatever the start left in these fields.
    // Names that could not be inherited become a gap, and the replay goes on.
    if (const auto missing = inherit(t, before, d); !missing.empty())
        report.gaps.push_back(
            fmt::format("not inherited from row {} (not logged): {}", before, fmt::join(missing, ", ")));
    CursorBase base = engine.cursor_base(w.stage);
    if (lesson) base.course = engine::kDemoEventsVa;

    // This column is checked against the row before the demo and not against the engine: its value
    // is expected to stay the same throughout the window.
    const TraceValue class_before = t.value(before, "track_class_ahead");
    for (std::size_t row = w.first; row <= w.last; ++row) {
        // Ticking the engine here would put it one tick ahead of all later rows.
        if (row_without_tick(t, row)) continue;
        if (observer) observer->before_tick(d);
        // The input is empty because the demo started above does the driving.
        const engine::TickOutput tick = d.tick(engine::DriveInput{});
        if (observer) observer->after_tick(row, d, tick, d.demo && d.demo->last_input.horn_held != 0);
        if (verbose && !tick.events.empty())
            out << fmt::format("row {}: events {}\n", row, engine::debug_text(tick.events));
        const bool first_tick = report.ticks == 0;
        ++report.ticks;

        DriveColumnFilter filter;
        // Left out of the engine comparison because it gets its own check at the end of the loop.
        filter.skip = {"track_class_ahead"};
        if (first_tick) filter.skip.insert(filter.skip.end(), kCurveTerms.begin(), kCurveTerms.end());
        compare_drive_row(t, row, d, base, filter, report.stats, verbose, out);
        if (first_tick) {
            DriveColumnFilter terms;
            terms.only = kCurveTerms;
            // The curve terms skipped above are compared into a scratch list and a discarded
            // stream, so a difference shows up as a gap without touching the report's tallies.
            std::vector<ColumnStat> scratch;
            std::ostringstream quiet;
            compare_drive_row(t, row, d, base, terms, scratch, false, quiet);
            std::vector<std::string_view> differing;
            for (const auto& s : scratch)
                if (s.mismatched > 0 && s.name != "phase") differing.push_back(s.name);
            if (!differing.empty())
                report.gaps.push_back(
                    fmt::format("first-tick curve term differs (not counted): {}", fmt::join(differing, ", ")));
        }
        // A missing cell is not recorded, so it counts neither as a match nor as a mismatch.
        if (const TraceValue cell = t.value(row, "track_class_ahead"); !cell.is_missing())
            record_stat(report.stats, "track_class_ahead", same_cell(cell, class_before), [&] {
                return fmt::format("row {}: {}, {} before the demo", row, debug_text(cell), debug_text(class_before));
            });
    }

    // A trace that stops early is noted, not failed; the ticks that were run still count.
    if (report.ticks < demo_length(w.kind))
        report.run_ended =
            fmt::format("the trace ends after {} of the demo's {} ticks", report.ticks, demo_length(w.kind));
    // The scene flag is logged as a bit of the phase flags, not as a column of its own: its
    // tally is kept, or a difference in it would be dropped unseen.
    const auto logged = [&](const ColumnStat& s) {
        return s.name == "phase" || t.has_column(s.name) || (s.name == "obstacle_scene" && t.has_column("phase_flags"));
    };
    // The names must be collected before the erase below removes their entries.
    for (const auto& s : report.stats)
        if (!logged(s)) report.gaps.push_back(fmt::format("{} not logged", s.name));
    std::erase_if(report.stats, [&](const ColumnStat& s) { return !logged(s); });
    return report;
}

std::expected<bool, Error> replay_demo(std::string_view trace_path, const std::filesystem::path& exe,
                                       const std::filesystem::path& data_dir, bool verbose, std::ostream& out) {
    auto trace = read_oracle_trace(trace_path);
    if (!trace) return std::unexpected(std::move(trace.error()));
    auto exe_file = read_exe_file(exe);
    if (!exe_file) return std::unexpected(std::move(exe_file.error()));
    const PeImage* image = &exe_file->image;
    auto engine = build_replay_engine(*image);
    if (!engine) return std::unexpected(std::move(engine.error()));
    auto demo = engine::DemoDrive::load(*image);
    if (!demo) return std::unexpected(Error(std::move(demo.error())));
    auto windows = with_display_context(find_demo_windows(*trace), trace_path);
    if (!windows) return std::unexpected(std::move(windows.error()));
    // No demo gives false, the same value as a mismatch, and not an error.
    if (windows->empty()) {
        out << "no demo drive in the trace\n";
        return false;
    }
    bool matched = true;
    for (const DemoWindow& w : *windows) {
        out << fmt::format("{} demo, stage {}, rows {}..={}:\n", w.kind == DemoKind::Lesson ? "Lesson" : "Route",
                           w.stage, w.first, w.last);
        auto report = with_trace_context(replay_demo_drive(*trace, *engine, *demo, data_dir, w, verbose, nullptr, out),
                                           trace_path);
        if (!report) return std::unexpected(std::move(report.error()));
        print_drive_report(*report, out);
        // A replay that compared nothing has no mismatches either, so without this it would pass
        // as a match.
        if (report->compared() == 0) return std::unexpected(nothing_compared().context(std::string(trace_path)));
        // The loop carries on after a mismatch so that later windows are reported too; an error
        // ends it at once.
        if (report->mismatches() > 0) matched = false;
    }
    return matched;
}

}  // namespace vantrel::tools::trace
