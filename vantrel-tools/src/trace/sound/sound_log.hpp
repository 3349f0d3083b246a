#pragma once
// The game program's sound log laid onto the rows of a trace: by drive tick for a run that
// drove the same stage, or by global tick for a headless run from boot, aligned on the first
// sound start.

#include <cstdint>
#include <expected>
#include <map>
#include <ostream>
#include <string_view>
#include <vector>

#include "trace/oracle_trace.hpp"
#include "trace/sound/sound_compare.hpp"
#include "vantrel/base/error.hpp"

namespace vantrel::tools::trace {

struct LoggedCommand {
    bool queued = false;  // sent after the tick's sequence step, or by an immediate play
    SoundCommandKind kind = SoundCommandKind::Play;
    std::uint16_t id = 0;
    std::int16_t value = 0;  // SetPitch and SetVolume only
    bool operator==(const LoggedCommand&) const = default;
};

struct SoundLogLine {
    std::uint64_t app_tick = 0;
    std::uint64_t drive_tick = 0;
    std::vector<LoggedCommand> commands;
    bool operator==(const SoundLogLine&) const = default;
};

std::expected<std::vector<SoundLogLine>, Error> parse_sound_log(std::string_view text);

// global_tick value to row, over rows first..end (end excluded); the later of equal rows.
std::map<std::int64_t, std::uint64_t> rows_by_global_tick(const OracleTrace& trace, std::uint64_t first,
                                                          std::uint64_t end);

std::expected<SoundComparison, Error> compare_log_by_drive_tick(const OracleTrace& trace, std::string_view log);
// Prints the boot offset line on `out`.
std::expected<SoundComparison, Error> compare_log_by_global_tick(const OracleTrace& trace, std::string_view log,
                                                                 std::ostream& out);

}  // namespace vantrel::tools::trace
