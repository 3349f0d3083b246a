#pragma once
// The whole-drive replay: the engine run from the start of a stage on the logged notches and
// buttons alone, finishing stations and continuing where the trace shows the source game did,
// and compared with every ticked row.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <ostream>
#include <string_view>

#include "trace/drive/drive_compare.hpp"
#include "trace/drive/replay_engine.hpp"
#include "trace/oracle_trace.hpp"
#include "vantrel/base/error.hpp"
#include "vantrel/engine/drive.hpp"

namespace vantrel::tools::trace {

// What a caller can watch of a replay (the stage sound capture does). A pass that is thrown
// away for a new horn window starts again with `start`.
class DriveReplayObserver {
public:
    virtual ~DriveReplayObserver() = default;
    virtual void start(const engine::Drive& d) = 0;
    virtual void before_tick(const engine::Drive& d) = 0;
    virtual void after_tick(std::size_t row, const engine::Drive& d, const engine::TickOutput& out,
                            bool horn_held) = 0;
    virtual void after_station_finish(engine::Drive& d, const engine::StationResult& result) = 0;
    // The horn-window retries stopped: what the last pass recorded is not reported.
    virtual void clear() = 0;
};

// Where a replay starts: the ticked row before the last ticked row before `setup` (the row of
// the first segment setup); "no rows before the first setup" without one.
std::expected<std::size_t, Error> ticked_row_two_before(const OracleTrace& trace, std::size_t setup);

// The rules' three-tick counter at the tick of row `from`, placed by the first one-second move
// of pending time into the remaining time that the trace shows from there on; 0 without one.
std::int32_t drive_three_tick_counter(const OracleTrace& trace, std::size_t from);

std::expected<DriveReplayReport, Error> run_drive_replay(const OracleTrace& trace, const ReplayEngine& engine,
                                                         const std::filesystem::path& data_dir, bool verbose,
                                                         DriveReplayObserver* observer, std::ostream& out);

// Prints the report; true when it matched.
std::expected<bool, Error> replay_drive(std::string_view trace_path, const std::filesystem::path& exe,
                                        const std::filesystem::path& data_dir, bool verbose, std::ostream& out);

}  // namespace vantrel::tools::trace
