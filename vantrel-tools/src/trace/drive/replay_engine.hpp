#pragma once
// What the whole-engine replays share: the executable's tables a replay builds its Drive
// from, read once per command, and the route files read from the data folder.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "trace/rules/rules_replay.hpp"
#include "vantrel/base/error.hpp"
#include "vantrel/engine/drive.hpp"
#include "vantrel/engine/physics.hpp"
#include "vantrel/engine/rule_tables.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/formats/stage_tables.hpp"

namespace vantrel::tools::trace {

struct ReplayEngine {
    engine::DriveTables drive_tables;
    engine::RuleTables rule_tables;
    StageTables stage_tables;
    // Entry i for stage i, one per stage record.
    std::vector<CursorBase> cursor_bases;

    // The stage's entry, or 0 and 0 past the list.
    CursorBase cursor_base(std::uint64_t stage) const {
        return stage < cursor_bases.size() ? cursor_bases[static_cast<std::size_t>(stage)] : CursorBase{};
    }
};

std::expected<ReplayEngine, Error> build_replay_engine(const PeImage& image);

// A drive's failure as an error; one about a route file (missing, unreadable, damaged) names
// that file and is marked so (NamesItsFile).
Error drive_failure(const engine::DriveError& e);

// Route files from the DATA folder. The names come from the executable in capitals while the
// folder may hold them in any case, so the folder is listed and the name matched against it
// (ASCII letters folded); a name is never joined into a path. A file that does not parse as a
// route is refused here, where its name is known: the drive's own parse error names no file.
class ToolsFileSource final : public engine::FileSource {
public:
    explicit ToolsFileSource(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}
    std::expected<std::vector<std::uint8_t>, Error> read(std::string_view name) override;

private:
    std::filesystem::path data_dir_;
};

}  // namespace vantrel::tools::trace
