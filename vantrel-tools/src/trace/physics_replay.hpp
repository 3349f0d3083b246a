#pragma once
// The physics replay: the engine's physics step re-run over every driving stretch of an
// oracle trace and compared bit for bit with what the source game logged a row later.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

#include "trace/oracle_trace.hpp"
#include "vantrel/base/error.hpp"
#include "vantrel/engine/physics.hpp"

namespace vantrel::tools::trace {

// The physics state of `row`; `train_rows` bounds the train type.
std::expected<engine::Physics, Error> seed_physics(const OracleTrace& trace, std::size_t row,
                                                   std::size_t train_rows);

// The replay over a trace in memory, with the tables already loaded; prints the report (and
// with `verbose` every mismatch) on `out`. True when every compared value was bit-exact.
std::expected<bool, Error> replay_physics_trace(const OracleTrace& trace,
                                                const engine::DriveTables& tables,
                                                const std::array<std::uint32_t, engine::kDriveStages>& ranks,
                                                bool verbose, std::ostream& out);

std::expected<bool, Error> replay_physics(std::string_view trace_path, const std::filesystem::path& exe,
                                          bool verbose, std::ostream& out);

}  // namespace vantrel::tools::trace
