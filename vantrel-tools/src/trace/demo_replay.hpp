#pragma once
// The attract demo replay: each demo drive that a trace of the source game's attract mode
// holds is found, played again by the engine from the executable's demo recording with no
// player input, and compared with the trace row by row.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <ostream>
#include <string_view>
#include <vector>

#include "trace/drive/drive_compare.hpp"
#include "trace/drive/drive_replay.hpp"
#include "trace/drive/replay_engine.hpp"
#include "trace/oracle_trace.hpp"
#include "vantrel/base/error.hpp"
#include "vantrel/engine/demo.hpp"

namespace vantrel::tools::trace {

enum class DemoKind : std::uint8_t { Route, Lesson };

inline constexpr std::uint64_t kLessonDemoStage = 5;

struct DemoWindow {
    std::size_t first = 0;
    std::size_t last = 0;  // inclusive
    std::uint64_t stage = 0;
    DemoKind kind = DemoKind::Route;
    bool operator==(const DemoWindow&) const = default;
};

// The demo drives in row order.
std::expected<std::vector<DemoWindow>, Error> find_demo_windows(const OracleTrace& trace);

std::expected<DriveReplayReport, Error> replay_demo_drive(const OracleTrace& trace, const ReplayEngine& engine,
                                                          const engine::DemoDrive& demo,
                                                          const std::filesystem::path& data_dir,
                                                          const DemoWindow& window, bool verbose,
                                                          DriveReplayObserver* observer, std::ostream& out);

// Prints a report per demo; true when no compared value differed in any.
std::expected<bool, Error> replay_demo(std::string_view trace_path, const std::filesystem::path& exe,
                                       const std::filesystem::path& data_dir, bool verbose, std::ostream& out);

}  // namespace vantrel::tools::trace
