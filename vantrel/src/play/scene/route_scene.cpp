/*
 * Builds a drawable scene for one route from the game's exe tables and data files, and adds train
 * models to it. The route's place in the exe's name list gives its index, and the first stage
 * using it gives the scene number that selects textures, parts and eye height. Textures and parts
 * gather in one shared model map, where load order decides which model keeps an id. The activation
 * runs are kept in a base form, from which the view settings derive the runs in use. Errors are
 * returned to the caller at the first failing step.
 */
#include "vantrel/play/scene/route_scene.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "vantrel/base/files.hpp"
#include "vantrel/formats/parts.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/formats/rom2.hpp"
#include "vantrel/formats/stage_tables.hpp"
#include "vantrel/formats/view_reach.hpp"
#include "vantrel/play/scene/scene_textures.hpp"
#include "vantrel/play/stage_data/scene_sprites.hpp"

namespace vantrel::scene {

namespace {

// A parts ROM into the model map: every member parsed, then merged (the first model of an id
// wins, so what was loaded before keeps its models).
std::expected<void, Error> load_parts(const play::GameDirs& dirs, world::WorldAssets& models, const std::string& name) {
    auto bytes = play::find_data_file(dirs, name);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto rom = Rom2::parse(*bytes);
    if (!rom) return std::unexpected(play::data_file_error(std::move(rom.error()), name));
    std::vector<Parts> entries;
    entries.reserve(rom->count());
    for (std::size_t i = 0; i < rom->count(); ++i) {
        auto parts = Parts::parse(*rom->entry(i));
        if (!parts) return std::unexpected(play::data_file_error(std::move(parts.error()), name));
        // An entry without models ends the list.
        if (parts->parts.empty()) break;
        entries.push_back(std::move(*parts));
    }
    // Merged only after every entry has parsed, so a damaged ROM leaves the model map as it was.
    world::build_model_map(models, std::move(entries));
    return {};
}

}  // namespace

// Routes other than 0 are looked up by their own index and ignore the scene number: route 3 reads
// entry 3 of scene_eye_heights.
std::expected<float, Error> scene_eye_height(const SceneTables& tables, std::uint32_t route_index,
                                             std::uint32_t scene_number) {
    if (route_index != 0) {
        if (route_index >= tables.scene_eye_heights.size())
            return std::unexpected(Error(fmt::format("route index {} has no eye height", route_index)));
        return tables.scene_eye_heights[route_index];
    }
    // Route 0 takes its height by scene number from the five-entry table; reading past it
    // would give the camera whatever follows the table.
    if (scene_number < 1 || scene_number > tables.variant_eye_heights.size())
        return std::unexpected(Error(fmt::format("route 0 has scene number {}, outside 1 to {} of the eye-height table",
                                                 scene_number, tables.variant_eye_heights.size())));
    // Scene numbers start at 1, so scene 1 reads entry 0.
    return tables.variant_eye_heights[scene_number - 1];
}

// The steps depend on each other: the name gives the index, the index the stage, the stage the
// scene number, and that number the ROM names. The view reach needs the models, so it comes after
// the parts.
std::expected<Scene, Error> build_route_scene(const play::GameDirs& dirs, std::string_view route_name,
                                              std::optional<float> cab_tangent) {
    auto exe = play::read_game_exe(dirs);
    if (!exe) return std::unexpected(std::move(exe.error()));
    auto image = PeImage::parse(*exe);
    if (!image) return std::unexpected(Error(image.error()));
    auto stages = StageTables::load(*image);
    if (!stages) return std::unexpected(Error(stages.error()));

    std::optional<std::uint32_t> route_index;
    // Unnamed entries are skipped and the first match wins; case is ignored for ASCII letters
    // only.
    for (std::size_t i = 0; i < stages->com_names.size() && i < kComNameCount; ++i) {
        const auto& name = stages->com_names[i];
        if (name && equal_ignoring_ascii_case(*name, route_name)) {
            route_index = static_cast<std::uint32_t>(i);
            break;
        }
    }
    if (!route_index) return std::unexpected(Error(fmt::format("{} is not a route file listed in the exe", route_name)));

    std::optional<std::uint32_t> scene_number;
    // The first stage with a segment on this route decides; later stages using the same route are
    // not consulted.
    for (const Stage& st : stages->stages) {
        const bool uses = std::any_of(st.segments.begin(), st.segments.end(), [&](const StageSegment& s) {
            return s.com_index == static_cast<std::int32_t>(*route_index);
        });
        if (uses) {
            scene_number = st.scene_kind;
            break;
        }
    }
    if (!scene_number) return std::unexpected(Error(fmt::format("no stage uses {}", route_name)));
    const std::uint32_t n = *scene_number;
    // The scene set indexes the tables' five scenery variants.
    if (n < 1 || n > kSceneVariants)
        return std::unexpected(Error(fmt::format("{} has scene number {}, outside 1 to {}", route_name, n, kSceneVariants)));
    auto route_bytes = play::find_data_file(dirs, route_name);
    if (!route_bytes) return std::unexpected(std::move(route_bytes.error()));
    auto route = Route::parse(*route_bytes);
    if (!route) return std::unexpected(play::data_file_error(std::move(route.error()), route_name));

    // The tables are loaded up to the largest model id the route uses, so the route must be parsed
    // first, and its buckets read before it is moved into the scene.
    auto tables = SceneTables::load(*image, max_model_id(route->buckets));
    if (!tables) return std::unexpected(Error(tables.error()));

    Scene scene{};
    scene.route = std::move(*route);
    scene.tables = std::move(*tables);
    scene.tables.sprites = *play::scene_sprites();
    for (const std::string& tex : {std::string("texRC.rom"), fmt::format("texR{}.rom", n)}) {
        auto loaded = load_scene_textures(dirs, scene.models, tex);
        if (!loaded) return std::unexpected(std::move(loaded.error()));
    }
    // The common ROM goes first, and the first model of an id wins, so a scene's own ROM cannot
    // replace a common model. Scene number 3 loads partsRC.rom, then partsR3.rom.
    for (const std::string& parts : {std::string("partsRC.rom"), fmt::format("partsR{}.rom", n)}) {
        auto loaded = load_parts(dirs, scene.models, parts);
        if (!loaded) return std::unexpected(std::move(loaded.error()));
    }

    std::vector<ActivationRun> runs = collect_activation_runs(scene.route);
    // Without a cab tangent the collected runs are used as they are.
    if (cab_tangent)
        runs = scene_view_reach_collect(
            scene.route, runs, ViewReach{.max_samples = kWideViewSamples, .distance = 0, .tan_half = *cab_tangent},
            scene.models.models);

    auto eye = scene_eye_height(scene.tables, *route_index, n);
    if (!eye) return std::unexpected(std::move(eye.error()));
    scene.eye_height = *eye;
    // Copied before the move on the next line; swapping the two would leave base_runs empty.
    scene.base_runs = runs;
    scene.runs = std::move(runs);
    // Counts from 0, unlike the scene number in the ROM names; the range check above keeps it from
    // wrapping.
    scene.scene_set = n - 1;
    scene.route_index = *route_index;
    scene.context_word = 1;
    scene.cab_tangent = cab_tangent;
    scene.draw_distance = 1;
    return scene;
}

// Unpacks one byte per setting, lowest first, with any nonzero byte as true and the draw distance
// in the fifth byte. 0x0200010001 sets max_lod and early_activation, clears the other two and
// gives draw distance 2.
void Scene::set_view_params(std::uint64_t packed) {
    max_lod = (packed & 0xFF) != 0;
    even_track_width = ((packed >> 8) & 0xFF) != 0;
    early_activation = ((packed >> 16) & 0xFF) != 0;
    distance_fade = ((packed >> 24) & 0xFF) != 0;
    draw_distance = static_cast<std::uint8_t>(packed >> 32);
    if (draw_distance != 0 || early_activation) {
        // A draw distance past the table uses its last entry; early activation with distance 0
        // uses the first.
        const std::uint32_t d = kDrawDistances[std::min<std::size_t>(draw_distance, kDrawDistances.size() - 1)];
        const float tangent = cab_tangent.value_or(kSourceTanHalf);
        // Starts from base_runs each time, never from the current runs, so repeated changes of the
        // settings do not add up.
        runs = scene_view_reach(route, base_runs,
                                ViewReach{.max_samples = 16 * std::uint64_t{d}, .distance = static_cast<float>(d),
                                          .tan_half = tangent},
                                models.models);
    } else {
        runs = base_runs;
    }
}

CameraPoint Scene::camera_at(std::uint64_t track_index, float t) const {
    // Only the eye is raised; the point looked at stays on the track.
    const TrackPose eye = track_point_at(route, track_index, t, eye_height);
    const TrackPose level = track_point_at(route, track_index, t, 0.0f);
    return CameraPoint{eye.position, level.ahead};
}

// Adds one numbered texture and parts pair to the scene's model map. Models already there keep
// their ids.
std::expected<void, Error> load_tr_set(const play::GameDirs& dirs, Scene& scene, std::uint64_t n) {
    auto tex = load_scene_textures(dirs, scene.models, fmt::format("texTR{}.rom", n));
    if (!tex) return std::unexpected(std::move(tex.error()));
    auto parts = load_parts(dirs, scene.models, fmt::format("partsTR{}.rom", n));
    if (!parts) return std::unexpected(std::move(parts.error()));
    return {};
}

std::expected<void, Error> load_route_roms(const play::GameDirs& dirs, Scene& scene, std::uint64_t v) {
    // The files are numbered from 1: v = 0 loads texTR1.rom and partsTR1.rom. The value joins
    // trains only once both have loaded.
    if (auto loaded = load_tr_set(dirs, scene, v + 1); !loaded) return loaded;
    scene.trains.push_back(v);
    return {};
}

std::expected<void, Error> load_route_scene(Scene& scene, const play::GameDirs& dirs, std::uint64_t stage) {
    auto exe = play::read_game_exe(dirs);
    if (!exe) return std::unexpected(std::move(exe.error()));
    auto image = PeImage::parse(*exe);
    if (!image) return std::unexpected(Error(image.error()));
    auto stages = StageTables::load(*image);
    if (!stages) return std::unexpected(Error(stages.error()));
    // A stage outside the table is not an error: nothing is loaded and the call succeeds.
    if (stage >= stages->stages.size()) return {};
    for (const std::int32_t v : stages->stages[stage].model_sets) {
        // A failure stops the loop, but the sets loaded before it stay in the scene.
        auto loaded = load_route_roms(dirs, scene, static_cast<std::uint64_t>(v));
        if (!loaded) return loaded;
    }
    return {};
}

}  // namespace vantrel::scene
