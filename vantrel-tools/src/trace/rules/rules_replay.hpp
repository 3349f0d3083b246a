#pragma once
// The rules replay: the engine's game rules re-run from every pre-departure wait of an oracle
// trace, with the trace's logged inputs, and compared value by value after every tick.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <ostream>
#include <string_view>
#include <optional>
#include <utility>
#include <vector>

#include "trace/oracle_trace.hpp"
#include "vantrel/base/error.hpp"
#include "vantrel/engine/physics.hpp"
#include "vantrel/engine/rule_tables.hpp"
#include "vantrel/formats/stage_tables.hpp"

namespace vantrel::tools::trace {

// The source game's addresses of each stage's course table and limit table.
struct CursorBase {
    std::uint32_t course = 0;
    std::uint32_t limit = 0;
};

struct RulesReplayTables {
    engine::RuleTables rules;
    StageTables stages;
    std::vector<CursorBase> bases;
    engine::DriveTables drive;
};

// The cursor index that a logged address `v` stands for above `base`; nothing when it lies
// more than 11 bytes below the base (the field then keeps its value).
std::optional<std::uint64_t> cursor_index(std::int64_t v, std::uint32_t base);

// The three-tick counter for a stretch from row `s` (see the replay); `last` is the start row
// and counter of the stretch replayed before, if any.
std::int32_t three_tick_counter(const OracleTrace& trace, std::size_t s,
                                const std::optional<std::pair<std::size_t, std::int32_t>>& last);

std::expected<bool, Error> replay_rules_trace(const OracleTrace& trace, const RulesReplayTables& tables,
                                              bool verbose, std::ostream& out);

std::expected<bool, Error> replay_rules(std::string_view trace_path, const std::filesystem::path& exe,
                                        bool verbose, std::ostream& out);

}  // namespace vantrel::tools::trace
