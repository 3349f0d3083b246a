/*
 * Checks the pitch and volume that the commands give to sounding codes, and prints the outcome of
 * a sound comparison. compare_sound_parameters replays the row commands into a table of pitch and
 * volume per code, keeps a copy for each row, and then holds those copies against the trace's
 * voice columns. print_sound_report prints these statistics first, then an optional dump of rows,
 * the totals, the lists by code and the single starts. Its result depends on the starts alone;
 * wrong parameters are printed but do not change it.
 */
#include "trace/sound/sound_report.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include <fmt/format.h>

namespace vantrel::tools::trace {

namespace {

using State = std::map<std::uint16_t, std::pair<std::int64_t, std::int64_t>>;

// A cell that is not an integer counts as 0.
std::int64_t int_or_zero(const TraceValue& v) { return v.is_int() ? v.i : 0; }

// |a - b|, at most the largest i64: the trace's cells are any i64.
std::int64_t distance(std::int64_t a, std::int64_t b) {
    // Subtracting as unsigned avoids signed overflow: for the largest i64 and -1 the distance is
    // 2^63, which the clamp below lowers to 2^63 - 1.
    const std::uint64_t d = a > b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                                  : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
    return static_cast<std::int64_t>(std::min<std::uint64_t>(d, std::numeric_limits<std::int64_t>::max()));
}

std::string pair_text(std::int64_t p, std::int64_t v) { return fmt::format("({}, {})", p, v); }

// Gives -1 for a row whose global_tick is not an integer; the value is only printed.
std::int64_t gt_of(const OracleTrace& t, std::uint64_t row) {
    const TraceValue v = t.value(static_cast<std::size_t>(row), "global_tick");
    return v.is_int() ? v.i : -1;
}

}  // namespace

// Works in two passes, because the tolerance of one row needs the state of the following row as
// well as the earlier one. The first pass stores the state after each entry's commands, the second
// compares. The commands must come in row order, since the state carries over from one entry to
// the next.
std::optional<std::map<std::uint16_t, ParameterStats>> compare_sound_parameters(
    const OracleTrace& trace, const std::vector<RowCommands>& commands) {
    std::array<Column, kTraceVoices> voice{}, pitch{}, volume{};
    for (std::size_t k = 0; k < kTraceVoices; ++k) {
        pitch[k] = trace.column(fmt::format("vpitch{}", k));
        volume[k] = trace.column(fmt::format("vvol{}", k));
        if (!pitch[k] || !volume[k]) return std::nullopt;
        voice[k] = trace.column(fmt::format("voice{}", k));
    }
    State state;
    std::map<std::uint64_t, State> stored;
    for (const RowCommands& entry : commands) {
        for (const SoundCommand& c : entry.commands) {
            const auto value = static_cast<std::int16_t>(c.value);
            switch (c.kind_byte()) {
            // A Play resets its code to pitch 0 and volume 127, also when the code is already in
            // the table.
            case static_cast<std::uint8_t>(SoundCommandKind::Play): state[c.id()] = {0, 127}; break;
            case static_cast<std::uint8_t>(SoundCommandKind::SetPitch):
                // A pitch or volume for a code that is not in the table has no effect and does not
                // create an entry.
                if (const auto it = state.find(c.id()); it != state.end()) it->second.first = value;
                break;
            case static_cast<std::uint8_t>(SoundCommandKind::SetVolume):
                if (const auto it = state.find(c.id()); it != state.end()) it->second.second = value;
                break;
            case static_cast<std::uint8_t>(SoundCommandKind::StopAll): state.clear(); break;
            // A Release lands here and leaves the code's values in place, so they are still
            // compared while a voice of the trace shows the code.
            default: break;
            }
        }
        // This is a full copy of the table, so later commands do not alter it. A second entry for
        // the same row replaces the first, and a row without an entry is not compared.
        stored[entry.row] = state;
    }
    // Pitch and volume must both match in the same row; a pitch from one row and a volume from
    // another do not count. An unknown row or code gives false.
    const auto holds = [&](std::uint64_t row, std::uint16_t code, std::int64_t p, std::int64_t v) {
        const auto it = stored.find(row);
        if (it == stored.end()) return false;
        const auto c = it->second.find(code);
        return c != it->second.end() && c->second == std::pair{p, v};
    };
    std::map<std::uint16_t, ParameterStats> stats;
    for (const auto& [row, s] : stored) {
        // The map is ordered by row, so the remaining rows also lie past the trace's end.
        if (row >= trace.row_count()) break;
        const auto r = static_cast<std::size_t>(row);
        for (std::size_t k = 0; k < kTraceVoices; ++k) {
            const TraceValue v = trace.value(r, voice[k]);
            if (!v.is_int() || v.i < 1) continue;
            const auto code = static_cast<std::uint16_t>(static_cast<std::uint64_t>(v.i));
            const auto held = s.find(code);
            // A code the trace sounds but the commands have not started is left out of the counts
            // here; it is a matter for the comparison of starts.
            if (held == s.end()) continue;
            ParameterStats& st = stats[code];
            ++st.rows;
            const std::int64_t op = int_or_zero(trace.value(r, pitch[k]));
            const std::int64_t ov = int_or_zero(trace.value(r, volume[k]));
            const auto [pp, pv] = held->second;
            if (pp == op && pv == ov) {
                // If the commands give (0, 127) on row 20 and (5, 127) on row 21, a trace that
                // shows (5, 127) on row 20 is a row off, not wrong. The test for row 0 keeps row -
                // 1 from wrapping.
                ++st.exact;
            } else if ((row > 0 && holds(row - 1, code, op, ov)) || holds(row + 1, code, op, ov)) {
                ++st.row_off;
            } else {
                // The maxima cover the wrong rows alone. Examples stop at kParameterExamples,
                // while the counts go on.
                st.max_pitch_diff = std::max(st.max_pitch_diff, distance(pp, op));
                st.max_volume_diff = std::max(st.max_volume_diff, distance(pv, ov));
                if (st.examples.size() < kParameterExamples) st.examples.push_back({op, ov, row, pp, pv});
            }
        }
    }
    return stats;
}

void print_parameter_report(const std::map<std::uint16_t, ParameterStats>& stats, bool verbose, std::ostream& out) {
    std::uint64_t rows = 0;
    std::uint64_t wrong = 0;
    for (const auto& [code, s] : stats) {
        rows += s.rows;
        wrong += s.wrong();
    }
    out << fmt::format("parameters: {} voice rows compared, {} wrong\n", rows, wrong);
    for (const auto& [code, s] : stats) {
        std::string line = fmt::format("  {:#x}: {} rows, {} exact, {} a row off, {} wrong", code, s.rows, s.exact,
                                       s.row_off, s.wrong());
        // The first wrong row of a code stores an example, so this is non-empty exactly when the
        // code has wrong rows. The front example is the lowest such row, as rows are compared in
        // ascending order.
        if (!s.examples.empty()) {
            const ParameterExample& e = s.examples.front();
            line += fmt::format(" (max |Δpitch| {}, |Δvolume| {}; first row {}: original {}, port {})",
                                s.max_pitch_diff, s.max_volume_diff, e.row, pair_text(e.trace_pitch, e.trace_volume),
                                pair_text(e.pitch, e.volume));
        }
        out << line << '\n';
        if (verbose)
            for (const ParameterExample& e : s.examples)
                out << fmt::format("    row {}: original {}, port {}\n", e.row,
                                   pair_text(e.trace_pitch, e.trace_volume), pair_text(e.pitch, e.volume));
    }
}

std::string code_list(const std::vector<SoundStart>& starts) {
    std::map<std::uint16_t, std::uint64_t> counts;
    for (const SoundStart& s : starts) ++counts[s.code];
    std::vector<std::pair<std::uint16_t, std::uint64_t>> items(counts.begin(), counts.end());
    // The items come from a map in code order, and the stable sort keeps that order among equal
    // counts: starts 0x2b, 0x1a, 0x1a, 0x10 print as 0x1a×2 0x10×1 0x2b×1.
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string text;
    for (const auto& [code, n] : items) {
        if (!text.empty()) text += ' ';
        text += fmt::format("{:#x}×{}", code, n);
    }
    return text;
}

bool print_sound_report(const OracleTrace& trace, const SoundComparison& cmp,
                        const std::optional<std::pair<std::uint64_t, std::uint64_t>>& rows, bool verbose,
                        std::ostream& out) {
    std::uint64_t wrong_parameters = 0;
    // When the trace lacks a pitch or volume column, this section is left out and the wrong count
    // stays 0.
    if (const auto stats = compare_sound_parameters(trace, cmp.commands)) {
        print_parameter_report(*stats, verbose, out);
        for (const auto& [code, s] : *stats) wrong_parameters += s.wrong();
    }

    // An empty trace is excluded because row_count() - 1 would wrap. A range that begins past the
    // last row prints nothing.
    if (rows && rows->first <= rows->second && trace.row_count() > 0) {
        // Clamped to the last row: a range to the end of u64 would otherwise never end.
        const std::uint64_t last = std::min<std::uint64_t>(rows->second, trace.row_count() - 1);
        const Column flags_col = trace.column("phase_flags");
        std::map<std::uint64_t, const RowCommands*> last_entry;
        // The pointers refer to entries owned by `cmp`. If several entries share a row, the last
        // one is shown.
        for (const RowCommands& e : cmp.commands) last_entry[e.row] = &e;
        for (std::uint64_t r = rows->first; r <= last; ++r) {
            const std::int64_t flags = int_or_zero(trace.value(static_cast<std::size_t>(r), flags_col));
            std::string original;
            if (const auto it = cmp.voices.find(r); it != cmp.voices.end()) {
                original = "[";
                bool first = true;
                for (const std::int64_t v : it->second) {
                    // Silent voices and negative cells are left out: a row without sound prints
                    // [], and a row outside the compared voices prints nothing after the word
                    // original.
                    if (v <= 0) continue;
                    if (!first) original += ", ";
                    original += fmt::format("{:x}", v);
                    first = false;
                }
                original += ']';
            }
            // The dash marks a row without an entry, as opposed to an entry whose command list is
            // empty.
            std::string port = "-";
            if (const auto it = last_entry.find(r); it != last_entry.end()) port = debug_text(it->second->commands);
            out << fmt::format("  row {} flags {:#x}: original {}  port {}\n", r, flags, original, port);
        }
    }

    out << fmt::format("sound: {} rows, {} starts in the original: {} on the port's row, {} displaced, {} missing; "
                       "{} port restarts of sounding codes, {} extra plays\n",
                       cmp.rows, cmp.starts, cmp.on_row, cmp.displaced.size(), cmp.missing.size(), cmp.restarts,
                       cmp.extras.size());
    if (!cmp.result_screen.empty())
        out << fmt::format("  not compared: {} starts on result-screen rows (the game's screens play them): {}\n",
                           cmp.result_screen.size(), code_list(cmp.result_screen));
    if (!cmp.voice_busy.empty())
        out << fmt::format("  not compared: {} port plays with every voice busy in the original (0x430820): {}\n",
                           cmp.voice_busy.size(), code_list(cmp.voice_busy));
    if (cmp.draw_step > 0)
        out << fmt::format(
            "  not compared: {} differences in the AI cars' draw-step sounds (0x33; the original skips late frames)\n",
            cmp.draw_step);
    std::vector<SoundStart> displaced;
    for (const DisplacedStart& d : cmp.displaced) displaced.push_back(d.start);
    if (!displaced.empty()) out << fmt::format("  displaced: {}\n", code_list(displaced));
    if (!cmp.missing.empty()) out << fmt::format("  missing: {}\n", code_list(cmp.missing));
    if (!cmp.extras.empty()) out << fmt::format("  extra: {}\n", code_list(cmp.extras));

    // The limit applies to the three lists below separately. The summaries by code above cover the
    // full lists, whatever `verbose` says.
    const std::size_t limit = verbose ? std::numeric_limits<std::size_t>::max() : kReportItems;
    for (std::size_t i = 0; i < cmp.displaced.size() && i < limit; ++i) {
        const DisplacedStart& d = cmp.displaced[i];
        out << fmt::format("  row {} (gt {}): {:#x} started by the port {:+} rows away\n", d.start.row,
                           gt_of(trace, d.start.row), d.start.code, d.offset);
    }
    for (std::size_t i = 0; i < cmp.missing.size() && i < limit; ++i) {
        const SoundStart& s = cmp.missing[i];
        out << fmt::format("  row {} (gt {}): {:#x} started in the original, not by the port\n", s.row,
                           gt_of(trace, s.row), s.code);
    }
    for (std::size_t i = 0; i < cmp.extras.size() && i < limit; ++i) {
        const SoundStart& s = cmp.extras[i];
        out << fmt::format("  row {} (gt {}): {:#x} played by the port, starts nothing in the original\n", s.row,
                           gt_of(trace, s.row), s.code);
    }
    // The status is the starts' alone; a report that listed wrong parameters says so last, so
    // that a passing run is not read as a pitch and volume match.
    if (wrong_parameters > 0)
        out << fmt::format("  the {} wrong parameter rows do not fail the comparison; displaced, missing and extra "
                           "starts do\n",
                           wrong_parameters);
    return cmp.passed();
}

}  // namespace vantrel::tools::trace
