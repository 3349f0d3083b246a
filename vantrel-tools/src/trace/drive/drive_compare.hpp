#pragma once
// The comparison of a replayed Drive with one trace row, column by column, the report the
// whole-engine replays fill and its printed form.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "trace/oracle_trace.hpp"
#include "trace/rules/rules_replay.hpp"
#include "trace/sound/row_commands.hpp"
#include "vantrel/engine/drive.hpp"

namespace vantrel::tools::trace {

struct DriveValue {
    std::string name;
    TraceValue value;  // Int or Float
};

// The engine's values in their compared order (see compare_drive_row).
std::vector<DriveValue> drive_values(const engine::Drive& d, CursorBase base);

// What the caller leaves out of a row's comparison.
struct DriveColumnFilter {
    bool before_first_segment = false;  // no track position yet
    bool prev_heading_invalid = false;  // t_prev_heading not yet formed on this segment
    std::vector<std::string> skip;
    bool emergency_signal = false;      // hud_signal_tbl shows the emergency-stop signal
    // When set, every name outside it is skipped too.
    std::optional<std::vector<std::string>> only;

    bool skips(std::string_view name) const;
};

struct DriveReplayReport {
    std::vector<ColumnStat> stats;
    std::vector<std::string> gaps;
    std::optional<std::string> stopped_early;
    std::optional<std::string> run_ended;
    std::uint64_t ticks = 0;
    std::uint64_t segments = 0;
    std::uint64_t station_results = 0;
    std::uint64_t continues = 0;
    // What a sound capture recorded, one entry per ticked row (empty without one).
    std::vector<RowCommands> sounds;
    // The trace's columns that name a value the engine does not keep (uncompared_columns).
    std::vector<std::string> uncompared;

    std::uint64_t mismatches() const;
    // Values compared, over every column.
    std::uint64_t compared() const;
    // No value differed and the run was not stopped by an engine refusal.
    bool matched() const { return mismatches() == 0 && !stopped_early; }
};

// Books every engine value the filter lets through against the row's logged cell, then the
// phase check under "phase". With `verbose` each difference is printed on `out`.
void compare_drive_row(const OracleTrace& trace, std::size_t row, const engine::Drive& d, CursorBase base,
                       const DriveColumnFilter& filter, std::vector<ColumnStat>& stats, bool verbose,
                       std::ostream& out);

void print_drive_report(const DriveReplayReport& report, std::ostream& out);

// The columns of `trace`, in a fixed order, that name a value of the source game the engine
// has no counterpart for, so that no row compares them.
std::vector<std::string> uncompared_columns(const OracleTrace& trace);

// The n-th tick row after `row`, or the row count when there is none.
std::size_t nth_tick_row_after(const OracleTrace& trace, std::size_t row, std::size_t n);

}  // namespace vantrel::tools::trace
