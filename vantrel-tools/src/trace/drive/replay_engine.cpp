/*
 * Builds the table set a replay runs on from the executable's image, supplies route files to the
 * drive and turns the drive's failures into errors. The tables are read one after another and the
 * first failure ends the build, so a caller gets a complete set or an error. A route is looked up
 * by listing the folder afresh on each read, and its bytes go out raw once they have parsed.
 */
#include "trace/drive/replay_engine.hpp"

#include <string>
#include <system_error>

#include <fmt/format.h>

#include "data/tool_errors.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/formats/route.hpp"

namespace vantrel::tools::trace {

namespace {

// The two tables start 0x50 bytes apart, which is room for 20 four-byte entries before course
// reads would reach the limit table.
constexpr std::uint32_t kCourseBaseVa = 0x485800;
constexpr std::uint32_t kLimitBaseVa = 0x485850;

}  // namespace

std::expected<ReplayEngine, Error> build_replay_engine(const PeImage& image) {
    ReplayEngine engine;
    auto stages = StageTables::load(image);
    if (!stages) return std::unexpected(Error(std::move(stages.error())));
    engine.stage_tables = std::move(*stages);
    // The stage tables must be loaded by now, as their record count sets how many pairs are read;
    // stage 3 takes its pair from 0x48580C and 0x48585C.
    for (std::size_t i = 0; i < engine.stage_tables.stages.size(); ++i) {
        const auto offset = static_cast<std::uint32_t>(4 * i);
        auto course = image.u32_at_va(kCourseBaseVa + offset);
        if (!course) return std::unexpected(Error(std::move(course.error())));
        auto limit = image.u32_at_va(kLimitBaseVa + offset);
        if (!limit) return std::unexpected(Error(std::move(limit.error())));
        engine.cursor_bases.push_back(CursorBase{*course, *limit});
    }
    auto drive = engine::DriveTables::load(image);
    if (!drive) return std::unexpected(Error(std::move(drive.error())));
    engine.drive_tables = std::move(*drive);
    auto rules = engine::RuleTables::load(image);
    if (!rules) return std::unexpected(Error(rules.error().message()));
    engine.rule_tables = std::move(*rules);
    return engine;
}

std::expected<std::vector<std::uint8_t>, Error> ToolsFileSource::read(std::string_view name) {
    std::error_code ec;
    std::filesystem::directory_iterator it(data_dir_, ec);
    if (ec) return std::unexpected(Error(ec.message()));
    // Entries in the order the folder lists them: with two names differing only in case the
    // first listed is read.
    std::vector<std::string> names;
    std::vector<std::filesystem::path> paths;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        // As UTF-8 on every system; a name the system cannot give so is passed over.
        std::u8string name8;
        try {
            name8 = it->path().filename().u8string();
        } catch (const std::exception&) {
            continue;
        }
        // Both lists grow together, and a skipped name enters neither, so that a matched index
        // fits both.
        names.emplace_back(name8.begin(), name8.end());
        paths.push_back(it->path());
    }
    const auto found = match_listed_name(names, name);
    if (!found) return std::unexpected(Error(fmt::format("{} not found in {}", name_display_text(name), path_text(data_dir_))));
    auto bytes = read_whole_file(paths[*found]);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (auto route = Route::parse(*bytes); !route) return std::unexpected(Error(std::move(route.error())));
    return bytes;
}

// A Load error keeps its source as the cause beneath the drive's message; a BadStop gives its
// message alone.
Error drive_failure(const engine::DriveError& e) {
    // The drive's own texts and chain (to_error), with the mark on the outermost message.
    if (e.is<engine::DriveError::Load>())
        return Error(e.as<engine::DriveError::Load>().source).context_typed(NamesItsFile{}, e.message());
    if (e.is<engine::DriveError::BadStop>()) return Error::typed(NamesItsFile{}, e.message());
    return e.to_error();
}

}  // namespace vantrel::tools::trace
