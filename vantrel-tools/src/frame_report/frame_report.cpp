/*
 * Reads tab-separated frame traces and prints, for each file, Markdown tables of frame intervals,
 * missed refreshes and time per phase. The command reads its arguments first, then takes each file
 * through a UTF-8 check, the parser and the report. Rows are grouped by screen, and the groups
 * hold pointers into the parsed rows, so the rows must stay in place until the report text is
 * built. The text of all files is collected before anything is printed, so an error in one file
 * leaves the output stream untouched.
 */
#include "frame_report/frame_report.hpp"

#include <algorithm>
#include <compare>
#include <cmath>
#include <span>

#include <fmt/format.h>

#include "data/tool_errors.hpp"
#include "vantrel/base/display.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/base/numeric.hpp"
#include "vantrel/base/parse_number.hpp"
#include "vantrel/formats/text_decode.hpp"

namespace vantrel::tools::frame_report {

namespace {

constexpr std::string_view kUsage = "usage: frame-report [--hz <refresh rate>] <trace.tsv>...";
// Phases that wait for the display rather than work for the frame.
constexpr std::size_t kAcquire = 6;
// Both numbers are positions in the phase order shared by phase_names and FrameTraceRow::phases; a
// change to that order must change them too.
constexpr std::size_t kPresent = 7;

// Keeps empty fields, so column positions hold: two tabs in a row give an empty field between
// them, a trailing tab gives an empty last one, and an empty line gives one empty field. The views
// point into `line`.
std::vector<std::string_view> split_tabs(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
}

// A newline at the very end does not start another line, but blank lines in between are kept. A
// carriage return is dropped only in front of a newline, so one at the end of an unterminated last
// line stays part of its last field. Empty text gives no lines.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const bool ended = end != std::string_view::npos;
        const std::size_t next = ended ? end + 1 : text.size();
        std::string_view line = text.substr(start, (ended ? end : text.size()) - start);
        if (ended && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        start = next;
    }
    return lines;
}

// Sums the phases that are the frame's own work, leaving out the two that wait for the display; a
// long wait therefore shows in the interval but not here.
double work_ms(const FrameTraceRow& row) {
    double sum = 0.0;
    for (std::size_t p = 0; p < phase_count; ++p)
        if (p != kAcquire && p != kPresent) sum += row.phases[p];
    return sum;
}

// The frames of one screen. The rows are borrowed from the vector given to file_report and must
// not outlive it.
struct Group {
    std::string name;
    std::string canvas;
    std::vector<const FrameTraceRow*> rows;
};

// Frames counted by how many refresh periods they lasted: slots 0 to 2 for one to three, slot 3
// for four or more. `missed` adds up the periods beyond the first, without that cap.
struct Histogram {
    std::array<std::uint64_t, 4> periods{};
    std::uint64_t missed = 0;
};

// Rounds each interval to whole periods. At 120 Hz a 25 ms frame lasts three periods, so it counts
// in slot 2 and adds two missed refreshes; a 50 ms frame lasts six, so it counts in slot 3 and
// adds five.
Histogram refresh_histogram(const Group& group, double period_ms) {
    Histogram h;
    for (const FrameTraceRow* row : group.rows) {
        const double q = round_half_away(row->interval_ms / period_ms);
        // NaN and anything below one period count as one.
        const std::uint64_t k = q >= 1.0 ? saturate_cast<std::uint64_t>(q) : 1;
        ++h.periods[std::min<std::uint64_t>(k, 4) - 1];
        h.missed += k - 1;
    }
    return h;
}

// Collects one value per row through `value` into a vector of its own, which time_stats can then
// sort without disturbing the order of the rows.
template <class F>
TimeStats stats_of(const Group& group, F value) {
    std::vector<double> values;
    values.reserve(group.rows.size());
    for (const FrameTraceRow* row : group.rows) values.push_back(value(*row));
    return time_stats(std::move(values));
}

std::string f2(double v) { return display_fixed(v, 2); }

}  // namespace

// Compares names exactly, and the first match wins when a column name appears twice.
std::optional<std::size_t> header_column_index(const std::vector<std::string>& header,
                                               std::string_view name) {
    for (std::size_t i = 0; i < header.size(); ++i)
        if (header[i] == name) return i;
    return std::nullopt;
}

// A phase without a column gets no index, and the parser then skips it, so a trace that lacks some
// phases can still be read.
std::array<std::optional<std::size_t>, phase_count> section_column_indices(
    const std::vector<std::string>& header) {
    std::array<std::optional<std::size_t>, phase_count> out;
    for (std::size_t p = 0; p < phase_count; ++p) out[p] = header_column_index(header, phase_names[p]);
    return out;
}

// Mean, median, 99th percentile and maximum. A percentile is the sorted value nearest to that
// fraction of the last index, with no interpolation: for four values the median is at floor(0.5 *
// 3 + 0.5) = 2, the third smallest. Empty input returns early, since n - 1 would wrap and there is
// no last value to read.
TimeStats time_stats(std::vector<double> values) {
    if (values.empty()) return {};
    // strong_order ranks every double, NaN included; a plain less-than would break the ordering
    // that sort requires if a NaN came in.
    std::ranges::sort(values, [](double a, double b) { return std::strong_order(a, b) < 0; });
    double sum = 0.0;
    for (double v : values) sum += v;
    const auto n = values.size();
    const auto at = [&](double fraction) {
        const double pos = std::floor(fraction * static_cast<double>(n - 1) + 0.5);
        return values[std::min<std::size_t>(static_cast<std::size_t>(pos), n - 1)];
    };
    return {sum / static_cast<double>(n), at(0.5), at(0.99), values.back()};
}

// Turns the trace into rows by looking columns up by name, so their order in the file does not
// matter. Phase columns and full_composes may be missing; the other columns must be there. The
// first cell that is not a finite number ends the parse. Since the first three accepted rows are
// dropped at the end, a trace with three or fewer gives an empty vector, not an error.
std::expected<std::vector<FrameTraceRow>, Error> parse_frame_trace(std::string_view text) {
    const auto lines = split_lines(text);
    if (lines.empty()) return std::unexpected(Error("empty trace"));
    std::vector<std::string> header;
    for (std::string_view name : split_tabs(lines[0])) header.emplace_back(name);

    const auto required = [&](std::string_view name) -> std::expected<std::size_t, Error> {
        if (auto i = header_column_index(header, name)) return *i;
        return std::unexpected(Error(fmt::format("trace has no column {}", name)));
    };
    auto interval = required("interval_ms");
    if (!interval) return std::unexpected(std::move(interval.error()));
    const auto phase_columns = section_column_indices(header);
    const auto full_composes = header_column_index(header, "full_composes");
    std::array<std::size_t, 5> named{};
    // The order here must match the names bound from `named` below, as the two are paired by
    // position alone.
    const std::array<std::string_view, 5> names = {"ticks", "composes", "upload2d_kb", "screen", "canvas"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto index = required(names[i]);
        if (!index) return std::unexpected(std::move(index.error()));
        named[i] = *index;
    }
    const auto [ticks_col, composes_col, upload_col, screen_col, canvas_col] = named;

    std::vector<FrameTraceRow> rows;
    for (std::size_t l = 1; l < lines.size(); ++l) {
        const auto fields = split_tabs(lines[l]);
        // Lines with fewer fields than the header, such as blank ones, are skipped without an
        // error. This test also keeps every fields[column] below in range, because the column
        // numbers come from the header; extra fields are ignored.
        if (fields.size() < header.size()) continue;
        const auto number = [&](std::size_t column) -> std::expected<double, Error> {
            auto v = parse_f64(fields[column]);
            if (!v) return std::unexpected(error_from_message(fmt::format("line {}: column {}", l + 1, column), v.error()));
            // The game writes times and counts; a NaN or an infinity is a damaged cell, which
            // every statistic would otherwise take in without a word.
            if (!std::isfinite(*v))
                return std::unexpected(Error(fmt::format("line {}: column {}: {} is not a finite number", l + 1,
                                                         column, fields[column])));
            return *v;
        };
        FrameTraceRow row;
        for (std::size_t p = 0; p < phase_count; ++p) {
            if (!phase_columns[p]) continue;
            auto v = number(*phase_columns[p]);
            if (!v) return std::unexpected(std::move(v.error()));
            row.phases[p] = *v;
        }
        row.screen = std::string(fields[screen_col]);
        row.canvas = std::string(fields[canvas_col]);
        auto interval_ms = number(*interval);
        if (!interval_ms) return std::unexpected(std::move(interval_ms.error()));
        auto ticks = number(ticks_col);
        if (!ticks) return std::unexpected(std::move(ticks.error()));
        auto composes = number(composes_col);
        if (!composes) return std::unexpected(std::move(composes.error()));
        // A trace without the full_composes column has every compose counted as a full one.
        double full = *composes;
        if (full_composes) {
            auto v = number(*full_composes);
            if (!v) return std::unexpected(std::move(v.error()));
            full = *v;
        }
        auto upload = number(upload_col);
        if (!upload) return std::unexpected(std::move(upload.error()));
        row.interval_ms = *interval_ms;
        // A plain cast from a double outside the target's range would be undefined, so the counts
        // go through saturate_cast.
        row.ticks = saturate_cast<std::uint32_t>(*ticks);
        row.composes = saturate_cast<std::uint32_t>(*composes);
        row.full_composes = saturate_cast<std::uint32_t>(full);
        row.upload2d_kb = saturate_cast<std::uint64_t>(*upload);
        rows.push_back(std::move(row));
    }
    // The first frames carry the start-up's loading, not the steady state.
    rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(3, rows.size())));
    return rows;
}

// Builds the report of one file: a table of intervals and work, then a table of phases and counts,
// both with one line per screen and a last line for all frames. `rate_hz` must be finite and above
// zero, as the period is 1000 / rate_hz, about 8.33 ms at 120 Hz; run_frame_report checks that.
std::string file_report(std::string_view shown_path, const std::vector<FrameTraceRow>& rows,
                        double rate_hz) {
    const double period = 1000.0 / rate_hz;
    std::vector<Group> groups;
    for (const FrameTraceRow& row : rows) {
        // Screens keep the order in which the trace first shows them.
        auto it = std::ranges::find(groups, row.screen, &Group::name);
        if (it == groups.end()) {
            groups.push_back({row.screen, {}, {}});
            // push_back may have moved the groups to new storage, so the iterator is taken again
            // before use.
            it = groups.end() - 1;
        }
        // A screen shown with more than one canvas is listed with that of its last frame.
        it->canvas = row.canvas;
        it->rows.push_back(&row);
    }
    // Added after the grouping, so it also exists for a trace without rows, and both tables then
    // still have one line. Its canvas stays empty because the frames may differ in it.
    Group all{"(all)", {}, {}};
    for (const FrameTraceRow& row : rows) all.rows.push_back(&row);
    groups.push_back(std::move(all));

    std::string out = fmt::format(
        "\n### {}\n\n{} frames at {} Hz (period {} ms). Interval and work in ms; missed = refreshes "
        "skipped (interval rounded to whole periods, minus one).\n\n",
        shown_path, rows.size(), display_float(rate_hz), f2(period));
    out += "| screen | canvas | frames | interval avg | p50 | p99 | max | missed | missed % | "
           "1/2/3/4+ periods | work avg | work p99 | work max |\n|";
    // One separator for each of the 13 columns named above; the counts must agree or the Markdown
    // table breaks.
    for (int i = 0; i < 13; ++i) out += "---|";
    out += "\n";
    for (const Group& g : groups) {
        const TimeStats interval = stats_of(g, [](const FrameTraceRow& r) { return r.interval_ms; });
        const TimeStats work = stats_of(g, work_ms);
        const Histogram h = refresh_histogram(g, period);
        const double frames = static_cast<double>(g.rows.size());
        // The percentage is taken of all refreshes, shown and missed: 90 frames with 10 missed
        // give 10.0 %. With no frames the divisor becomes 1, which gives 0 and not NaN.
        const double denominator = frames + static_cast<double>(h.missed);
        const double missed_pct = static_cast<double>(h.missed) * 100.0 / (denominator == 0.0 ? 1.0 : denominator);
        out += fmt::format("| {} | {} | {} | {} | {} | {} | {} | {} | {} | {}/{}/{}/{} | {} | {} | {} |\n",
                           g.name, g.canvas, g.rows.size(), f2(interval.avg), f2(interval.p50),
                           f2(interval.p99), f2(interval.max), h.missed, display_fixed(missed_pct, 1),
                           h.periods[0], h.periods[1], h.periods[2], h.periods[3], f2(work.avg),
                           f2(work.p99), f2(work.max));
    }
    out += "\nCPU time per section, avg / p99 / max (ms); composes and upload per frame (avg):\n\n";
    out += "| screen |";
    for (std::string_view name : phase_names) out += fmt::format(" {} |", name);
    out += " ticks | composes | full composes | upload KB |\n|---|";
    // One separator per phase; the screen column's stands before the loop and those of the four
    // count columns after it.
    for (std::size_t p = 0; p < phase_count; ++p) out += "---|";
    out += "---|---|---|---|\n";
    for (const Group& g : groups) {
        out += fmt::format("| {} |", g.name);
        for (std::size_t p = 0; p < phase_count; ++p) {
            const TimeStats s = stats_of(g, [p](const FrameTraceRow& r) { return r.phases[p]; });
            out += fmt::format(" {} / {} / {} |", f2(s.avg), f2(s.p99), f2(s.max));
        }
        // Summed as doubles, so adding up many 32-bit counts cannot wrap.
        double ticks = 0.0, composes = 0.0, full = 0.0, upload = 0.0;
        for (const FrameTraceRow* r : g.rows) {
            ticks += r->ticks;
            composes += r->composes;
            full += r->full_composes;
            upload += static_cast<double>(r->upload2d_kb);
        }
        const double n = g.rows.empty() ? 1.0 : static_cast<double>(g.rows.size());
        out += fmt::format(" {} | {} | {} | {} |\n", f2(ticks / n), f2(composes / n), f2(full / n),
                           display_fixed(upload / n, 0));
    }
    return out;
}

// Handles the command line and prints the reports. The rate is settled before any file is read, so
// --hz applies to all files wherever it stands, and the last one given wins. Any other word is
// taken as a path, even one that starts with a dash.
std::expected<void, Error> run_frame_report(std::span<const std::string> words, std::ostream& out) {
    double rate = 120.0;
    std::vector<std::string_view> paths;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] != "--hz") {
            paths.push_back(words[i]);
            continue;
        }
        // Tested before the index moves on, so that a trailing --hz does not read past the last
        // word.
        if (i + 1 == words.size()) return std::unexpected(Error("--hz needs a rate"));
        auto parsed = parse_f64(words[++i]);
        if (!parsed) return std::unexpected(Error(parsed.error()));
        // A zero, negative or endless rate has no refresh period to count frames in.
        if (!(std::isfinite(*parsed) && *parsed > 0.0))
            return std::unexpected(Error(fmt::format(
                "--hz needs a positive finite refresh rate, not {}", display_float(*parsed))));
        rate = *parsed;
    }
    if (paths.empty()) return std::unexpected(Error(std::string(kUsage)));

    std::string report;
    for (std::string_view path : paths) {
        auto bytes = read_whole_file(path_from_text(path));
        if (!bytes) return std::unexpected(std::move(bytes.error()).context(std::string(path)));
        // The view borrows from `bytes`, which lives until the end of this pass; the rows copy
        // their screen and canvas names, so they do not depend on it.
        const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        // Decoded only to find invalid sequences; the parser works on the raw bytes.
        if (decode_utf8(*bytes).had_errors)
            return std::unexpected(Error("stream did not contain valid UTF-8").context(std::string(path)));
        auto rows = parse_frame_trace(text);
        if (!rows) return std::unexpected(std::move(rows.error()).context(std::string(path)));
        report += file_report(path, *rows, rate);
    }
    out << report;
    out.flush();
    return {};
}

}  // namespace vantrel::tools::frame_report
