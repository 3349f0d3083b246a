/*
 * Supplies both inputs of the sound comparison. VoiceRow lists become a CSV in voice_csv and then
 * a trace in parsed_trace, so a test can change single cells in between. The command makers fill a
 * map by row, which every_row turns into one entry per row.
 */
#pragma once
// Small hand-made voice traces and command lists for the sound comparison tests.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "trace/oracle_trace.hpp"
#include "trace/sound/row_commands.hpp"
#include "vantrel/testkit/oracle_csv.hpp"

namespace vantrel::tools::test {

using audio::SoundCommand;
using audio::SoundCommandKind;

inline SoundCommand play(std::uint16_t id) { return SoundCommand::make(SoundCommandKind::Play, id); }
inline SoundCommand release(std::uint16_t id) { return SoundCommand::make(SoundCommandKind::Release, id); }
inline SoundCommand stop_all() { return SoundCommand::make(SoundCommandKind::StopAll, 0); }
// The value is passed as sixteen unsigned bits, so a negative one keeps its two's complement
// pattern: -5 goes in as 0xfffb.
inline SoundCommand set_pitch(std::uint16_t id, std::int16_t v) {
    return SoundCommand::make(SoundCommandKind::SetPitch, id, static_cast<std::uint16_t>(v));
}
inline SoundCommand set_volume(std::uint16_t id, std::int16_t v) {
    return SoundCommand::make(SoundCommandKind::SetVolume, id, static_cast<std::uint16_t>(v));
}

// Gives 13 columns, or 33 with parameters. voice_csv does not set the twenty parameter cells; a
// test that wants values there fills them.
inline std::vector<std::string> voice_columns(bool parameters = false) {
    std::vector<std::string> c = {"phase_flags", "game_flags", "global_tick"};
    for (int k = 0; k < 10; ++k) c.push_back(fmt::format("voice{}", k));
    if (parameters)
        for (const char* p : {"vpitch", "vvol"})
            for (int k = 0; k < 10; ++k) c.push_back(fmt::format("{}{}", p, k));
    return c;
}

// One row: the voices that hold something (voice, code), the phase flags.
struct VoiceRow {
    // Keys 0 to 9 are written out; a voice left out becomes 0, meaning silent.
    std::map<int, std::int64_t> voices;
    std::int64_t flags = 0x200;
};

// Rows 0.. of the list, global_tick 1000 + row.
inline testkit::OracleCsv voice_csv(const std::vector<VoiceRow>& rows, bool parameters = false) {
    testkit::OracleCsv csv(voice_columns(parameters));
    for (const VoiceRow& r : rows) {
        const std::size_t i = csv.add_row();
        csv.set(i, "phase_flags", r.flags).set(i, "game_flags", std::int64_t{0});
        csv.set(i, "global_tick", static_cast<std::int64_t>(1000 + i));
        for (int k = 0; k < 10; ++k) {
            const auto it = r.voices.find(k);
            csv.set(i, fmt::format("voice{}", k), it == r.voices.end() ? std::int64_t{0} : it->second);
        }
    }
    return csv;
}

inline trace::OracleTrace parsed_trace(const testkit::OracleCsv& csv) {
    auto t = trace::parse_oracle_trace(csv.text());
    // Thrown because gtest's ASSERT macros cannot be used in a function that returns a value; the
    // exception fails the running test.
    if (!t) throw std::runtime_error(t.error().long_form());
    return std::move(*t);
}

// One entry for every row 0..rows-1, with the commands given for some.
inline std::vector<trace::RowCommands> every_row(std::size_t rows,
                                                 const std::map<std::uint64_t, std::vector<SoundCommand>>& given) {
    std::vector<trace::RowCommands> out;
    for (std::uint64_t r = 0; r < rows; ++r) {
        const auto it = given.find(r);
        // A row with no commands still gets an entry, as a row without one is not compared at all.
        // Keys at or past rows are dropped.
        out.push_back({r, it == given.end() ? std::vector<SoundCommand>{} : it->second});
    }
    return out;
}

}  // namespace vantrel::tools::test
