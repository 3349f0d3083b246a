/*
 * Runs a sound comparison from a request and prints its report. The commands come from one of
 * three sources: a sound log, a replay of the demo windows in the trace, or a replay of the
 * recorded drive. The two replays build an engine from the executable's image, capture the sounds
 * through a CaptureObserver, and refuse to compare them when the replay itself differs from the
 * trace. The result has three outcomes: true for a match, false for a comparison that failed, and
 * an error when nothing could be compared.
 */
#include "data/tool_errors.hpp"
#include "trace/sound/trace_sound.hpp"

#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "sound/sound_error_text.hpp"
#include "trace/demo_replay.hpp"
#include "trace/drive/drive_replay.hpp"
#include "trace/exe_file.hpp"
#include "trace/oracle_trace.hpp"
#include "trace/sound/sound_capture.hpp"
#include "trace/sound/sound_compare.hpp"
#include "trace/sound/sound_log.hpp"
#include "trace/sound/sound_report.hpp"
#include "vantrel/audio/sound_tables.hpp"
#include "vantrel/audio/stage_sound.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/formats/text_decode.hpp"

namespace vantrel::tools::trace {

namespace {

// The tables are loaded once and shared as const, so the hooks of several demo windows can refer
// to the same copy.
std::expected<std::shared_ptr<const audio::SoundTables>, Error> shared_tables(const PeImage& image) {
    auto tables = audio::SoundTables::load(image);
    if (!tables) return std::unexpected(sound_error(tables.error()));
    return std::make_shared<const audio::SoundTables>(std::move(*tables));
}

// Loads the stage's record and joins it with the tables. The pointer is taken by value, so a
// caller that passes its own keeps it for the next hook.
std::expected<SoundHook, Error> hook_for(const PeImage& image, std::shared_ptr<const audio::SoundTables> tables,
                                         std::uint64_t stage) {
    auto record = audio::StageSound::load_stage(image, stage);
    if (!record) return std::unexpected(sound_error(record.error()));
    return SoundHook{std::move(*record), std::move(tables)};
}

bool any_mismatch(const DriveReplayReport& r) { return r.mismatches() > 0; }

std::expected<bool, Error> compare_log(const OracleTrace& trace, const TraceSoundRequest& req, std::ostream& out) {
    const std::string& path = req.log->path;
    auto bytes = read_whole_file(path_from_text(path));
    if (!bytes) return std::unexpected(std::move(bytes.error()).context(path));
    // This is a view into `bytes`, which must stay alive until the comparison below has parsed the
    // text.
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    // The parser takes broken bytes as ordinary characters, so encoding errors have to be caught
    // before it runs.
    if (decode_utf8(*bytes).had_errors)
        return std::unexpected(Error("stream did not contain valid UTF-8").context(path));
    // A log without a line would compare no sound and pass.
    auto lines = parse_sound_log(text);
    // Parsing here puts the log's path on syntax errors. The comparison parses the same text
    // again, and its errors carry the trace's name.
    if (!lines) return std::unexpected(std::move(lines.error()).context(path));
    if (lines->empty())
        return std::unexpected(Error(fmt::format("nothing was compared: {} holds no sound-log line", path)));
    auto cmp = req.log->global ? compare_log_by_global_tick(trace, text, out) : compare_log_by_drive_tick(trace, text);
    if (!cmp) return std::unexpected(std::move(cmp.error()).context(req.trace));
    return print_sound_report(trace, *cmp, req.rows, req.verbose, out);
}

// Replays the recorded drive from the pre-departure row on and compares the sounds it causes. The
// inputs are checked first: voices, stage, tables and engine must be available before the replay
// starts.
std::expected<bool, Error> compare_drive(const OracleTrace& trace, const TraceSoundRequest& req, const PeImage& image,
                                         std::ostream& out) {
    auto p = with_display_context(pre_departure_row(trace), req.trace);
    if (!p) return std::unexpected(std::move(p.error()));
    // The trace's last row is compared too.
    auto voices = with_display_context(read_voice_rows(trace, *p, trace.row_count()), req.trace);
    if (!voices) return std::unexpected(std::move(voices.error()));
    const Column flags = trace.column("phase_flags");
    std::optional<std::size_t> setup;
    // The stage is read on the first row, from the pre-departure row on, whose phase_flags has bit
    // 0x800 set.
    for (std::size_t r = static_cast<std::size_t>(*p); r < trace.row_count() && !setup; ++r)
        if (const TraceValue v = trace.value(r, flags); v.is_int() && (v.i & 0x800) != 0) setup = r;
    if (!setup) return std::unexpected(Error("no pre-departure row").context(req.trace));
    auto stage = with_display_context(trace.int_value(*setup, "stage"), req.trace);
    if (!stage) return std::unexpected(std::move(stage.error()));
    // A negative stage would become a huge number in the unsigned cast below.
    if (*stage < 0) return std::unexpected(Error("number too small to fit in target type").context(req.trace));
    auto tables = shared_tables(image);
    if (!tables) return std::unexpected(std::move(tables.error()));
    auto hook = hook_for(image, *tables, static_cast<std::uint64_t>(*stage));
    if (!hook) return std::unexpected(std::move(hook.error()));
    auto engine = build_replay_engine(image);
    if (!engine) return std::unexpected(std::move(engine.error()));

    CaptureObserver capture(*hook, false);
    // The replay's own output goes into this stream and is dropped; the drive report is printed
    // only if the replay fails to match.
    std::ostringstream quiet;
    auto report = with_trace_context(run_drive_replay(trace, *engine, req.data_dir, false, &capture, quiet), req.trace);
    if (!report) return std::unexpected(std::move(report.error()));
    // The rows are taken after the replay has finished, since the observer collects them while it
    // runs.
    report->sounds = capture.take_rows();
    // Sounds follow from the drive, so after a mismatch or an early stop their differences would
    // say nothing about the sound system. The result is an error, not a failed comparison.
    if (any_mismatch(*report) || report->stopped_early) {
        print_drive_report(*report, out);
        return std::unexpected(Error("the drive replay does not match the trace; its sounds cannot be compared"));
    }
    // The last argument sets starts on result-screen rows aside; the two log comparisons pass
    // false.
    const SoundComparison cmp = compare_sound_starts(trace, std::move(*voices), std::move(report->sounds), true);
    return print_sound_report(trace, cmp, req.rows, req.verbose, out);
}

std::expected<bool, Error> compare_demos(const OracleTrace& trace, const TraceSoundRequest& req, const PeImage& image,
                                         std::ostream& out) {
    auto engine = build_replay_engine(image);
    if (!engine) return std::unexpected(std::move(engine.error()));
    auto demo = engine::DemoDrive::load(image);
    if (!demo) return std::unexpected(Error(demo.error()));
    auto tables = shared_tables(image);
    if (!tables) return std::unexpected(std::move(tables.error()));
    auto windows = with_display_context(find_demo_windows(trace), req.trace);
    if (!windows) return std::unexpected(std::move(windows.error()));

    // The loop adds one comparison per window or returns, so compared[i] belongs to (*windows)[i].
    // Reports are printed only after the last window has replayed, so an error in a later window
    // leaves no earlier sound report behind.
    std::vector<SoundComparison> compared;
    for (const DemoWindow& w : *windows) {
        auto hook = hook_for(image, *tables, w.stage);
        if (!hook) return std::unexpected(std::move(hook.error()));
        CaptureObserver capture(*hook, true);
        std::ostringstream quiet;
        auto report = with_trace_context(replay_demo_drive(trace, *engine, *demo, req.data_dir, w, false, &capture, quiet),
                                           req.trace);
        if (!report) return std::unexpected(std::move(report.error()));
        report->sounds = capture.take_rows();
        if (any_mismatch(*report)) {
            print_drive_report(*report, out);
            return std::unexpected(Error(fmt::format(
                "the demo at rows {}..={} does not replay; its sounds cannot be compared", w.first, w.last)));
        }
        // From the row before the window, so that the window's first row can start a sound.
        auto voices = with_display_context(
            read_voice_rows(trace, w.first == 0 ? 0 : w.first - 1, static_cast<std::uint64_t>(w.last) + 1), req.trace);
        if (!voices) return std::unexpected(std::move(voices.error()));
        compared.push_back(compare_sound_starts(trace, std::move(*voices), std::move(report->sounds), true));
    }
    // A trace without a demo must not pass: the loop below would leave `all` true.
    if (windows->empty()) {
        out << "no demo drive in the trace\n";
        return false;
    }
    bool all = true;
    for (std::size_t i = 0; i < windows->size(); ++i) {
        const DemoWindow& w = (*windows)[i];
        out << fmt::format("{} demo, stage {}, rows {}..={}:\n", w.kind == DemoKind::Lesson ? "Lesson" : "Route",
                           w.stage, w.first, w.last);
        // The report is called before `all` is changed, so the remaining windows are still printed
        // after one has failed.
        if (!print_sound_report(trace, compared[i], req.rows, req.verbose, out)) all = false;
    }
    return all;
}

}  // namespace

// A log takes precedence over the demo flag, and with a log the executable is not read. Without
// either, the recorded drive is compared.
std::expected<bool, Error> run_trace_sound(const TraceSoundRequest& req, std::ostream& out) {
    auto trace = read_oracle_trace(req.trace);
    if (!trace) return std::unexpected(std::move(trace.error()));
    if (req.log) return compare_log(*trace, req, out);
    auto exe = read_exe_file(req.exe);
    if (!exe) return std::unexpected(std::move(exe.error()));
    if (req.demo) return compare_demos(*trace, req, exe->image, out);
    return compare_drive(*trace, req, exe->image, out);
}

}  // namespace vantrel::tools::trace
