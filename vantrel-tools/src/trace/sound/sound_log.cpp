/*
 * Lays a parsed sound log onto the rows of a trace, so that its commands can be compared with the
 * voices recorded there. Both comparisons parse the log, map its ticks to rows, gather the
 * commands in a map of RowLists, drain that map in row order through take_row, and hand the result
 * with the voice rows to compare_sound_starts. They differ in the mapping: one counts the ticked
 * rows from the pre-departure row, the other shifts app ticks by an offset found at the first
 * sound start. In both, a command marked as queued belongs to the row after its tick's own.
 */
#include "trace/sound/sound_log.hpp"

#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "trace/rules/rules_compare.hpp"

namespace vantrel::tools::trace {

namespace {

// The cast keeps the bits of a negative value: -5 travels as 65531, and the parameter check turns
// it back into -5 with a cast to int16.
SoundCommand to_command(const LoggedCommand& c) {
    return SoundCommand::make(c.kind, c.id, static_cast<std::uint16_t>(c.value));
}

// Two lists keep the order within a row independent of the order of the log's lines: what was
// queued on the tick before comes ahead of the row's own commands.
struct RowLists {
    std::vector<SoundCommand> queued;
    std::vector<SoundCommand> own;
};

// Moves the row's commands out and erases them from the map, so a second call for the same row
// gives an empty entry. A row without commands still gets an entry.
RowCommands take_row(std::map<std::uint64_t, RowLists>& lists, std::uint64_t row) {
    RowCommands entry{row, {}};
    const auto it = lists.find(row);
    if (it == lists.end()) return entry;
    entry.commands = std::move(it->second.queued);
    for (const SoundCommand& c : it->second.own) entry.commands.push_back(c);
    lists.erase(it);
    return entry;
}

}  // namespace

std::map<std::int64_t, std::uint64_t> rows_by_global_tick(const OracleTrace& trace, std::uint64_t first,
                                                          std::uint64_t end) {
    std::map<std::int64_t, std::uint64_t> index;
    const Column col = trace.column("global_tick");
    // Rows are visited in ascending order and overwrite earlier ones: if rows 5 and 6 both hold
    // tick 40, index[40] ends as 6.
    for (std::uint64_t r = first; r < end && r < trace.row_count(); ++r)
        if (const TraceValue v = trace.value(static_cast<std::size_t>(r), col); v.is_int()) index[v.i] = r;
    return index;
}

std::expected<SoundComparison, Error> compare_log_by_drive_tick(const OracleTrace& trace, std::string_view log) {
    auto p = pre_departure_row(trace);
    if (!p) return std::unexpected(std::move(p.error()));
    std::vector<std::uint64_t> ticked;
    for (std::uint64_t r = *p; r < trace.row_count(); ++r)
        if (!row_without_tick(trace, static_cast<std::size_t>(r))) ticked.push_back(r);
    auto lines = parse_sound_log(log);
    if (!lines) return std::unexpected(std::move(lines.error()));

    std::map<std::uint64_t, RowLists> lists;
    for (const SoundLogLine& line : *lines) {
        // Drive ticks count from 1, so tick n is ticked[n - 1]. Tick 0 and ticks past the trace's
        // end have no row.
        if (line.drive_tick == 0 || line.drive_tick > ticked.size()) continue;
        const std::size_t n = static_cast<std::size_t>(line.drive_tick);
        for (const LoggedCommand& c : line.commands) {
            // With ticked rows 10, 11 and 13, tick 2 puts its own commands on row 11 and its
            // queued ones on row 13. Queued commands of tick 3 have no row left and are dropped.
            if (!c.queued) lists[ticked[n - 1]].own.push_back(to_command(c));
            else if (n < ticked.size()) lists[ticked[n]].queued.push_back(to_command(c));
        }
    }
    std::vector<RowCommands> entries;
    entries.reserve(ticked.size());
    // The voices are read up to the last row that received a command, and at least the
    // pre-departure row itself.
    std::uint64_t end = *p + 1;
    for (const std::uint64_t row : ticked) {
        entries.push_back(take_row(lists, row));
        if (!entries.back().commands.empty()) end = row + 1;
    }
    auto voices = read_voice_rows(trace, *p, end);
    if (!voices) return std::unexpected(std::move(voices.error()));
    return compare_sound_starts(trace, std::move(*voices), std::move(entries), false);
}

std::expected<SoundComparison, Error> compare_log_by_global_tick(const OracleTrace& trace, std::string_view log,
                                                                 std::ostream& out) {
    auto lines = parse_sound_log(log);
    if (!lines) return std::unexpected(std::move(lines.error()));
    auto all = read_voice_rows(trace, 0, trace.row_count());
    if (!all) return std::unexpected(std::move(all.error()));

    std::optional<std::pair<std::uint64_t, std::uint16_t>> first;
    for (auto it = all->begin(); it != all->end() && !first; ++it) {
        if (it == all->begin()) continue;
        const auto& prev = std::prev(it)->second;
        for (std::size_t k = 0; k < kTraceVoices && !first; ++k) {
            const std::int64_t v = it->second[k];
            const auto code = static_cast<std::uint16_t>(static_cast<std::uint64_t>(v));
            // A start is a voice that changes to a positive code. Draw-step sounds are passed
            // over, so they cannot become the anchor; within a row the lowest voice wins.
            if (v > 0 && code != kDrawStepCode && v != prev[k]) first = std::pair{it->first, code};
        }
    }
    if (!first) return std::unexpected(Error("the capture starts no sound"));
    const auto [s, c] = *first;

    std::optional<std::uint64_t> a;
    for (const SoundLogLine& line : *lines) {
        for (const LoggedCommand& cmd : line.commands)
            if (cmd.kind == SoundCommandKind::Play && cmd.id == c) {
                // A play sent after the sequence step counts from the next app tick.
                a = line.app_tick + (cmd.queued ? 1 : 0);
                break;
            }
        if (a) break;
    }
    if (!a) return std::unexpected(Error(fmt::format("the log never plays {:#x}", c)));
    const TraceValue g = trace.value(static_cast<std::size_t>(s), "global_tick");
    if (!g.is_int()) return std::unexpected(Error("the trace has no global_tick"));
    // The offset is unsigned, so an anchor before the log's tick would wrap. With a capture tick
    // of 500 and a log tick of 120 the offset is 380, and log tick 130 then looks up global tick
    // 510.
    if (g.i < 0 || static_cast<std::uint64_t>(g.i) < *a)
        return std::unexpected(Error("the port's first start is later than the capture's"));
    const std::uint64_t offset = static_cast<std::uint64_t>(g.i) - *a;

    const auto index = rows_by_global_tick(trace, 0, trace.row_count());
    std::map<std::uint64_t, RowLists> lists;
    std::uint64_t greatest = 0;
    for (const SoundLogLine& line : *lines) {
        // A tick past the range of the column's values matches no row.
        if (line.app_tick > std::numeric_limits<std::uint64_t>::max() - offset) continue;
        const std::uint64_t tick = line.app_tick + offset;
        // The index has signed keys; a larger tick would turn negative in the cast.
        if (tick > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) continue;
        const auto it = index.find(static_cast<std::int64_t>(tick));
        if (it == index.end()) continue;
        const std::uint64_t row = it->second;
        greatest = std::max(greatest, row);
        for (const LoggedCommand& cmd : line.commands) {
            if (cmd.queued) lists[row + 1].queued.push_back(to_command(cmd));
            else lists[row].own.push_back(to_command(cmd));
        }
    }
    out << fmt::format("boot offset: port app tick + {} = the capture's global tick\n", offset);
    std::vector<RowCommands> entries;
    entries.reserve(static_cast<std::size_t>(greatest));
    // Entries begin at row 1, because row 0 has no earlier row against which a voice could change.
    // The voices below do include row 0, as the predecessor of row 1.
    for (std::uint64_t r = 1; r <= greatest; ++r) entries.push_back(take_row(lists, r));
    auto voices = read_voice_rows(trace, 0, greatest + 1);
    if (!voices) return std::unexpected(std::move(voices.error()));
    return compare_sound_starts(trace, std::move(*voices), std::move(entries), false);
}

}  // namespace vantrel::tools::trace
