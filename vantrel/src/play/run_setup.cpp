/*
 * Gathers what a run needs before its first tick, from the game image, the run's setup and the
 * files it names. The image's tables are loaded once into a StageData, adjusted by the switches,
 * and build_drive then makes the drive from them for a stage, a difficulty and a station. The
 * other helpers derive the scene's configuration, parse the input script and decide whether the
 * run records or plays a replay. Failures come back as errors, with context added where the stage
 * or a file is concerned.
 */
#include "vantrel/play/run_setup.hpp"

#include <fmt/format.h>

#include <iostream>

#include "vantrel/base/files.hpp"
#include "vantrel/play/stage_data/stage_extras.hpp"
#include "vantrel/world/view.hpp"

namespace vantrel::play {

namespace {

Error start_error(Error inner) { return std::move(inner).context("starting the stage"); }

}  // namespace

// Both values are unsigned, so checking the upper bounds is enough. The stage is tested first and
// is the one reported when both are out of range.
std::expected<void, Error> check_stage_range(std::uint64_t stage, std::uint64_t difficulty) {
    if (stage >= engine::kRuleStages)
        return std::unexpected(start_error(engine::DriveError(engine::DriveError::BadStage{stage}).to_error()));
    if (difficulty >= engine::kRuleDifficulties)
        return std::unexpected(
            start_error(Error(engine::RulesError(engine::RulesError::BadDifficulty{difficulty}).message())));
    return {};
}

// Loads the four table sets in turn and stops at the first that fails. The stage extras are then
// laid over the loaded values, so they win over what the image holds.
std::expected<StageData, Error> load_stage_data(const PeImage& image, const SwitchSet& levels) {
    const bool dreamcast = image.is_dreamcast();
    auto rules = engine::RuleTables::load(image);
    if (!rules) return std::unexpected(Error(rules.error().message()));
    const std::shared_ptr<const StageAddenda> extras = stage_extras();
    rules->ending_values = extras->ending_values;
    if (levels.pc_start_times && dreamcast)
        for (std::uint64_t stage = 0; stage < engine::kRuleStages; ++stage) {
            // The easiest difficulty is column 0 of each stage's row of four.
            std::int16_t& cell = rules->start_seconds.cells[stage * engine::kRuleDifficulties];
            // Cells lie row by row, so with four difficulties stage 2 starts at cell 8. A start
            // time of 300 there becomes 350, and the other three columns stay as loaded.
            cell = static_cast<std::int16_t>(cell + 50);
        }
    auto camera = ResultCameraTables::load(image);
    if (!camera) return std::unexpected(Error(camera.error()));
    if (levels.pc_result_monitor && dreamcast) {
        // The PC release's inset, in place of the converted image's.
        camera->inset_center_x = 90.0f;
        camera->inset_center_y = 240.0f;
        camera->inset_half_width = 58.125f;
        camera->inset_half_height = 62.5f;
        camera->aspect_factor = 1.0f;
        camera->inset_fov_tenths = 623;
    }
    auto drive = engine::DriveTables::load(image);
    if (!drive) return std::unexpected(Error(drive.error()));
    auto stages = StageTables::load(image);
    if (!stages) return std::unexpected(Error(stages.error()));
    stages->stop_view = extras->stop_view;
    return StageData{std::move(*drive), std::move(*rules), std::move(*stages), std::move(*camera),
                     extras->result_scenery};
}

// An index beyond the names and a route without a name both give an empty string.
std::string loaded_route_name(const engine::Drive& drive) {
    if (drive.com_index < drive.com_names.size() && drive.com_names[drive.com_index])
        return *drive.com_names[drive.com_index];
    return {};
}

std::string start_line(const engine::Drive& drive, std::uint64_t stage, std::uint64_t difficulty,
                       std::uint64_t station) {
    const auto name = drive.station_name(station);
    return fmt::format("stage {} difficulty {} from station {} ({})", stage, difficulty, station,
                       name ? *name : std::string_view("?"));
}

std::expected<engine::Drive, Error> build_drive(const StageData& data, const RunSetup& setup, std::uint64_t station,
                                                const GameDirs& dirs) {
    auto drive = engine::Drive::make(data.drive, data.rules, data.stages, setup.stage, setup.difficulty, station,
                                     std::make_unique<GameFileSource>(dirs));
    if (!drive) return std::unexpected(start_error(drive.error().to_error()));
    // Printed only once the drive exists, since the station's name is looked up in it.
    std::cerr << start_line(*drive, setup.stage, setup.difficulty, station) << '\n';
    return std::move(*drive);
}

// Gives the half-width tangent the scene is prepared for, or nothing when wide visibility is off.
// The lens values match those configure_run_world gives the renderer and need to change together
// with them.
std::optional<float> cab_view_tangent(const RunSetup& setup) {
    const SwitchSet& sw = setup.levels();
    if (!sw.wide_visibility) return std::nullopt;
    // At 1920 by 1080 the ratio is about 2.04, below the floor of 7/3, so the floor is used. At
    // 2560 by 1080 it is about 2.72 and is used itself.
    const float ratio = static_cast<float>(setup.output_size.width) /
                        (static_cast<float>(setup.output_size.height) * 0.87f);
    const float at_least = 7.0f / 3.0f;
    world::Lens lens;
    lens.fov_tenths = 450;
    lens.x_stretch = sw.square_pixels ? 1.0f : 1.0790828f;
    // NaN (a zero-sized output) takes the floor as well.
    return world::half_fov_tangent(lens, ratio > at_least ? ratio : at_least);
}

SceneConfig scene_config(std::string_view route_name, const RunSetup& setup) {
    const SwitchSet& sw = setup.levels();
    SceneConfig c;
    c.route_name = std::string(route_name);
    c.cab_tangent = cab_view_tangent(setup);
    c.levels = sw;
    // These are matched by position, so their order must follow the fields of the scene's
    // switches.
    c.scene_switches = {sw.max_lod, sw.even_track_width, sw.early_activation, sw.distance_fade};
    c.draw_distance = static_cast<std::uint8_t>(static_cast<DrawDistance::Value>(setup.settings.draw_distance));
    c.stage = setup.stage;
    c.texture_pack = setup.settings.texture_pack;
    return c;
}

std::expected<script::InputScript, Error> load_input_script(const std::optional<std::filesystem::path>& path) {
    // No path is a valid case and yields an empty script; a file that can't be read or parsed is
    // an error that names the path.
    if (!path) return script::InputScript{};
    auto bytes = read_whole_file(*path);
    if (!bytes) return std::unexpected(std::move(bytes.error()).context(path_text(*path)));
    auto parsed = script::parse_input_script(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!parsed) return std::unexpected(std::move(parsed.error()).context(path_text(*path)));
    return std::move(*parsed);
}

// Settles the replay state in steps. Where playback is not allowed the default state is returned.
// Otherwise the run records, unless a replay was asked for and one is kept for this difficulty and
// stage; asking for one that isn't kept falls back to recording.
ReplayPlayback find_stage_replay(const RunSetup& setup, const ReplayStore& kept) {
    ReplayPlayback out;
    if (!setup.playback.allow()) return out;
    out.select_stage = setup.select_stage();
    out.state = ReplayPlayback::State::Recording;
    if (!setup.replay) return out;
    const KeptReplay* found =
        kept.find(static_cast<std::int32_t>(setup.difficulty), static_cast<std::int32_t>(out.select_stage));
    if (!found) return out;
    // The replay is copied, so playback does not depend on the store afterwards.
    out.replay = *found;
    out.state = ReplayPlayback::State::Loaded;
    return out;
}

}  // namespace vantrel::play
