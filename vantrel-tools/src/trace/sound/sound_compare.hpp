#pragma once
// The sound start comparison: what the source game's ten voices started row by row against
// what the system's commands started, a start allowed to lie up to three rows away.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <vector>

#include "trace/oracle_trace.hpp"
#include "trace/sound/row_commands.hpp"
#include "vantrel/base/error.hpp"

namespace vantrel::tools::trace {

inline constexpr std::size_t kTraceVoices = 10;
// Codes from here on are music, held by voices 8 and 9.
inline constexpr std::uint16_t kFirstMusicCode = 0x197;
// The AI cars' draw-step sound, which the source game skips on late frames.
inline constexpr std::uint16_t kDrawStepCode = 0x33;

// Row to the ten voice values (0 for a cell that is not an integer).
using VoiceRows = std::map<std::uint64_t, std::array<std::int64_t, kTraceVoices>>;

struct SoundStart {
    std::uint64_t row = 0;
    std::uint16_t code = 0;
    bool operator==(const SoundStart&) const = default;
};

struct DisplacedStart {
    SoundStart start;
    std::int64_t offset = 0;
    bool operator==(const DisplacedStart&) const = default;
};

struct SoundComparison {
    std::vector<DisplacedStart> displaced;
    std::vector<SoundStart> missing;
    std::vector<SoundStart> extras;
    std::uint64_t rows = 0;
    std::uint64_t starts = 0;
    std::uint64_t on_row = 0;
    std::uint64_t restarts = 0;
    std::vector<SoundStart> result_screen;
    std::vector<SoundStart> voice_busy;
    std::vector<RowCommands> commands;
    std::uint64_t draw_step = 0;
    VoiceRows voices;

    bool passed() const { return displaced.empty() && missing.empty() && extras.empty(); }
};

// The row the drive replays and the drive-tick log mode begin at: the ticked row two before
// the first segment setup.
std::expected<std::uint64_t, Error> pre_departure_row(const OracleTrace& trace);

// The voices of rows first..end (end excluded).
std::expected<VoiceRows, Error> read_voice_rows(const OracleTrace& trace, std::uint64_t first, std::uint64_t end);

SoundComparison compare_sound_starts(const OracleTrace& trace, VoiceRows voices, std::vector<RowCommands> commands,
                                     bool set_aside_result_screens);

}  // namespace vantrel::tools::trace
