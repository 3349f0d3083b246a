#pragma once
// The printed report of a sound comparison, its verdict, and the check of the pitch and
// volume the system gives its sounding codes against the trace's per-voice columns.

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

#include "trace/oracle_trace.hpp"
#include "trace/sound/row_commands.hpp"
#include "trace/sound/sound_compare.hpp"

namespace vantrel::tools::trace {

inline constexpr std::size_t kParameterExamples = 40;
inline constexpr std::size_t kReportItems = 8;

struct ParameterExample {
    std::int64_t trace_pitch = 0;
    std::int64_t trace_volume = 0;
    std::uint64_t row = 0;
    std::int64_t pitch = 0;
    std::int64_t volume = 0;
    bool operator==(const ParameterExample&) const = default;
};

struct ParameterStats {
    std::uint64_t rows = 0;
    std::uint64_t exact = 0;
    std::uint64_t row_off = 0;
    std::int64_t max_pitch_diff = 0;
    std::int64_t max_volume_diff = 0;
    std::vector<ParameterExample> examples;

    std::uint64_t wrong() const { return rows - exact - row_off; }
    bool operator==(const ParameterStats&) const = default;
};

// Nothing when the trace lacks one of vpitch0..9 and vvol0..9.
std::optional<std::map<std::uint16_t, ParameterStats>> compare_sound_parameters(
    const OracleTrace& trace, const std::vector<RowCommands>& commands);
void print_parameter_report(const std::map<std::uint16_t, ParameterStats>& stats, bool verbose, std::ostream& out);

// "0x1a×3 0x2b×1": most frequent first, then by code.
std::string code_list(const std::vector<SoundStart>& starts);

// Prints the report; true when no start was displaced, missing or extra. `rows` dumps those
// rows (both included; the last one clamped to the trace's last row).
bool print_sound_report(const OracleTrace& trace, const SoundComparison& cmp,
                        const std::optional<std::pair<std::uint64_t, std::uint64_t>>& rows, bool verbose,
                        std::ostream& out);

}  // namespace vantrel::tools::trace
