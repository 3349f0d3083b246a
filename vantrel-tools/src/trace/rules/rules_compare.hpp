#pragma once
// The rules values the replays compare with a trace row, the comparison of one row and the
// report of the rules replay: per-column tallies, gap notes and the printed summary.

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "trace/oracle_trace.hpp"
#include "vantrel/engine/rules_state.hpp"

namespace vantrel::tools::trace {

struct RulesValue {
    const char* name;
    TraceValue value;  // Int or Float
};

inline constexpr std::size_t kRulesValues = 66;
inline constexpr std::size_t kRulesValuesWaiting = 69;

// The compared values in their fixed order; the three departure counters only while the
// engine waits before departure. Cursors in the source game's address form (index × 12 +
// the stage's table address).
std::vector<RulesValue> rules_values(const engine::RulesState& s, std::uint32_t course_base,
                                     std::uint32_t limit_base);

// The trace columns of the 69 names, resolved once per command.
struct RulesColumns {
    std::array<Column, kRulesValuesWaiting> columns{};
    explicit RulesColumns(const OracleTrace& trace);
};

// True when the source game ran no game tick in `row`.
bool row_without_tick(const OracleTrace& trace, std::size_t row);

struct RulesReport {
    std::vector<ColumnStat> stats;
    std::vector<std::string> gaps;
    std::uint64_t stretches = 0;
    std::uint64_t ticks = 0;

    void add_gap(std::string_view text);
    template <class MakeText>
    void book(std::string_view name, bool matched, MakeText&& message) {
        record_stat(stats, name, matched, std::forward<MakeText>(message));
    }
    void book_phase(std::string message);
    std::uint64_t mismatches() const;
    void print(std::ostream& out) const;
};

void compare_rules_row(const OracleTrace& trace, const RulesColumns& columns, std::size_t row,
                       const engine::RulesState& s, std::uint32_t course_base, std::uint32_t limit_base,
                       RulesReport& report, bool verbose, std::ostream& out);

}  // namespace vantrel::tools::trace
