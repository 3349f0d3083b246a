/*
 * Checks the sounds a replay started against the voice columns logged in an oracle trace. Logged
 * starts are read from changes in the voice values, replayed starts from the Play commands left
 * standing on each row. Each logged start is then paired with at most one replayed play, on its
 * own row or up to three rows away. What stays unpaired is sorted into categories with a known
 * explanation, and the rest remains as missing or extra. Those sorting passes run in a fixed
 * order, and an entry goes to the first category that takes it.
 */
#include "trace/sound/sound_compare.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "trace/drive/drive_replay.hpp"

namespace vantrel::tools::trace {

namespace {

// Going through the unsigned type keeps the low 16 bits for negative values too: -1 gives ffff,
// and 1001a (hex) gives 1a.
std::uint16_t sound_compare_low16(std::int64_t v) { return static_cast<std::uint16_t>(static_cast<std::uint64_t>(v)); }

bool flags_with(const OracleTrace& t, std::uint64_t row, std::int64_t mask) {
    const TraceValue v = t.value(static_cast<std::size_t>(row), "phase_flags");
    return v.is_int() && (v.i & mask) != 0;
}

using SystemStarts = std::map<std::uint64_t, std::vector<std::uint16_t>>;

SystemStarts system_starts(const std::vector<RowCommands>& commands) {
    SystemStarts map;
    for (const RowCommands& entry : commands) {
        // The entry is created even when the row has no commands, because the comparison uses a
        // key's presence to tell that the row was ticked.
        std::vector<std::uint16_t>& list = map[entry.row];
        for (const SoundCommand& c : entry.commands) {
            switch (c.kind_byte()) {
            case static_cast<std::uint8_t>(SoundCommandKind::Play): list.push_back(c.id()); break;
            // Drops every earlier play of this code on the row, while a later one counts again:
            // Play(1a), Release(1a), Play(1b) leaves only 1b.
            case static_cast<std::uint8_t>(SoundCommandKind::Release): std::erase(list, c.id()); break;
            case static_cast<std::uint8_t>(SoundCommandKind::StopAll): list.clear(); break;
            default: break;
            }
        }
    }
    return map;
}

std::set<std::uint16_t> codes_of(const VoiceRows& voices, std::uint64_t row) {
    std::set<std::uint16_t> codes;
    const auto it = voices.find(row);
    if (it == voices.end()) return codes;
    for (const std::int64_t v : it->second)
        if (v > 0) codes.insert(sound_compare_low16(v));
    return codes;
}

// Whether every voice of the play's group is busy in the source game (its voice-busy test).
bool voices_busy(const VoiceRows& voices, const SoundStart& play) {
    const std::size_t first = play.code < kFirstMusicCode ? 0 : 8;
    const std::size_t end = play.code < kFirstMusicCode ? 8 : 10;
    // The state before the play comes from the nearest earlier row in the map, which need not be
    // the row directly before. With no earlier row the voices count as not busy.
    const auto at = voices.lower_bound(play.row);
    if (at == voices.begin()) return false;
    const auto& before = std::prev(at)->second;
    std::size_t idle = 0;
    for (std::size_t k = first; k < end; ++k)
        if (before[k] == 0) ++idle;
    // Without logged values for the play's own row, only the earlier state can decide.
    if (at == voices.end() || at->first != play.row) return idle == 0;
    std::size_t taken = 0;
    for (std::size_t k = first; k < end; ++k) {
        const std::int64_t now = at->second[k];
        if (before[k] == 0 && now != 0 && sound_compare_low16(now) != play.code) ++taken;
    }
    // The group is full when other sounds took every voice that was idle. With two idle voices and
    // two taken by other codes, 2 <= 2 holds; with three idle and two taken, one was left for this
    // play. No idle voice at all also counts as busy.
    return idle <= taken;
}

}  // namespace

std::expected<std::uint64_t, Error> pre_departure_row(const OracleTrace& trace) {
    const Column flags = trace.column("phase_flags");
    for (std::size_t r = 0; r < trace.row_count(); ++r) {
        const TraceValue v = trace.value(r, flags);
        // Only the first row with this flag is tried; if the step back from it fails, that error
        // is returned and no later row is looked at.
        if (v.is_int() && (v.i & 0x800) != 0) {
            auto k2 = ticked_row_two_before(trace, r);
            if (!k2) return std::unexpected(std::move(k2.error()));
            return *k2;
        }
    }
    return std::unexpected(Error("no pre-departure row"));
}

std::expected<VoiceRows, Error> read_voice_rows(const OracleTrace& trace, std::uint64_t first, std::uint64_t end) {
    std::array<Column, kTraceVoices> cols;
    for (std::size_t k = 0; k < kTraceVoices; ++k) {
        cols[k] = trace.column(fmt::format("voice{}", k));
        if (!cols[k]) return std::unexpected(Error("the trace has no voice0..9 columns"));
    }
    VoiceRows rows;
    // Rows past the trace read as silent voices; they are never asked for beyond a row or two.
    for (std::uint64_t r = first; r < end; ++r) {
        std::array<std::int64_t, kTraceVoices> values{};
        for (std::size_t k = 0; k < kTraceVoices; ++k) {
            const TraceValue v = trace.value(static_cast<std::size_t>(r), cols[k]);
            // A value that is not an integer reads as 0, the same as an idle voice.
            values[k] = v.is_int() ? v.i : 0;
        }
        rows.emplace_hint(rows.end(), r, values);
    }
    return rows;
}

SoundComparison compare_sound_starts(const OracleTrace& trace, VoiceRows voices, std::vector<RowCommands> commands,
                                     bool set_aside_result_screens) {
    SoundComparison out;
    const SystemStarts system = system_starts(commands);

    std::vector<SoundStart> starts;
    const std::array<std::int64_t, kTraceVoices>* prev = nullptr;
    for (const auto& [row, values] : voices) {
        if (system.contains(row)) {
            ++out.rows;
            if (prev)
                for (std::size_t k = 0; k < kTraceVoices; ++k)
                    if (values[k] > 0 && values[k] != (*prev)[k]) starts.push_back({row, sound_compare_low16(values[k])});
        }
        // Updated on unticked rows as well, so a change logged there is not mistaken for a start
        // on the next ticked row.
        prev = &values;
    }
    out.starts = starts.size();

    std::set<std::pair<std::uint64_t, std::size_t>> claimed;
    const auto claim = [&](std::uint64_t row, std::uint16_t code) {
        const auto it = system.find(row);
        if (it == system.end()) return false;
        for (std::size_t i = 0; i < it->second.size(); ++i)
            if (it->second[i] == code && claimed.insert({row, i}).second) return true;
        return false;
    };
    for (const SoundStart& s : starts) {
        if (claim(s.row, s.code)) {
            ++out.on_row;
            continue;
        }
        bool found = false;
        // Nearest rows come first, and the later row before the earlier one. A positive offset
        // means that the replay played the sound after the log shows it.
        for (const std::int64_t offset : {1, -1, 2, -2, 3, -3}) {
            // Keeps the unsigned row from wrapping below zero: for row 2, offset -3 is skipped.
            if (offset < 0 && s.row < static_cast<std::uint64_t>(-offset)) continue;
            const std::uint64_t r = s.row + static_cast<std::uint64_t>(offset);
            if (!voices.contains(r)) continue;
            if (claim(r, s.code)) {
                out.displaced.push_back({s, offset});
                found = true;
                break;
            }
        }
        if (!found) out.missing.push_back(s);
    }

    for (const auto& [row, list] : system) {
        if (!voices.contains(row)) continue;
        const std::set<std::uint16_t> before = row > 0 ? codes_of(voices, row - 1) : std::set<std::uint16_t>{};
        const std::set<std::uint16_t> now = codes_of(voices, row);
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (claimed.contains({row, i})) continue;
            // The code was already sounding on the row before or is sounding on this one, so the
            // play may have restarted it without a change in the log; it is counted apart from the
            // extras.
            if (before.contains(list[i]) || now.contains(list[i])) ++out.restarts;
            else out.extras.push_back({row, list[i]});
        }
    }
    // Rows already come in ascending order from the map; the sort also orders the codes within a
    // row.
    std::sort(out.extras.begin(), out.extras.end(),
              [](const SoundStart& a, const SoundStart& b) { return std::pair{a.row, a.code} < std::pair{b.row, b.code}; });

    if (set_aside_result_screens) {
        std::vector<SoundStart> kept;
        // Only missing starts are set aside here. This runs before the draw step pass, so a
        // missing draw step on such a row counts as a result screen entry.
        for (const SoundStart& s : out.missing)
            (flags_with(trace, s.row, 0x40) ? out.result_screen : kept).push_back(s);
        out.missing = std::move(kept);
    }

    // Draw steps matched on their own row stay in on_row, and those counted as restarts stay
    // there; only the three lists are thinned.
    out.draw_step += std::erase_if(out.missing, [](const SoundStart& s) { return s.code == kDrawStepCode; });
    out.draw_step +=
        std::erase_if(out.displaced, [](const DisplacedStart& d) { return d.start.code == kDrawStepCode; });
    out.draw_step += std::erase_if(out.extras, [](const SoundStart& s) { return s.code == kDrawStepCode; });

    std::vector<SoundStart> extras;
    // Needs the voice rows, so it must come before they are moved into the result.
    for (const SoundStart& s : out.extras) (voices_busy(voices, s) ? out.voice_busy : extras).push_back(s);
    out.extras = std::move(extras);

    out.commands = std::move(commands);
    out.voices = std::move(voices);
    return out;
}

}  // namespace vantrel::tools::trace
