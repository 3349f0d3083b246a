#pragma once
// Everything the 3D view of one route needs: the parsed route, the executable's scene tables,
// the models and texture pages of the route and of the stage's TR sets, the activation runs of
// the scenery and the view settings. Built once per route on a worker thread and handed back
// whole; each drawn frame then picks what is visible around the camera.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/engine/traffic.hpp"
#include "vantrel/formats/parts.hpp"
#include "vantrel/formats/placements.hpp"
#include "vantrel/formats/route.hpp"
#include "vantrel/formats/scene_tables.hpp"
#include "vantrel/formats/track.hpp"
#include "vantrel/storage/home/game_dirs.hpp"
#include "vantrel/world/assets.hpp"
#include "vantrel/world/geometry.hpp"

namespace vantrel::gpu {
struct PreparedPages;
}

namespace vantrel::scene {

// The draw distances by index, in world units (10 m each).
inline constexpr std::array<std::uint32_t, 4> kDrawDistances = {32, 64, 96, 128};
// The wide cab view stretches the activation runs by at most this many track samples.
inline constexpr std::uint64_t kWideViewSamples = 400;

struct ColourBlend {
    std::uint64_t source_set = 0;  // 0 or 1
    std::uint32_t weight = 0;      // frames since the switch, for blend_colour_sets
};

// The first six floats of a camera point: the eye, then the point it looks at.
struct CameraPoint {
    Vec3 eye;
    Vec3 target;
    bool operator==(const CameraPoint&) const = default;
};

struct Scene {
    std::optional<ColourBlend> blend;
    bool far_traffic = false;
    double traffic_distance = 0;
    Route route;
    SceneTables tables;
    world::WorldAssets models;
    std::vector<ActivationRun> runs;       // in use; active while start <= track index < end
    std::vector<ActivationRun> base_runs;  // as built
    std::vector<engine::TrafficPose> traffic;
    std::vector<std::uint64_t> trains;     // the TR values loaded
    // Filled by the scene job when it has GPU handles; the run takes it out.
    std::shared_ptr<gpu::PreparedPages> prepared_pages;
    std::optional<float> cab_tangent;
    std::uint64_t scene_set = 0;     // the first stage's scene number − 1
    std::uint32_t route_index = 0;   // in the executable's list of route files
    std::uint32_t context_word = 1;
    std::uint64_t colour_set = 0;
    std::uint64_t variant = 0;
    float eye_height = 0;
    bool max_lod = false;
    bool even_track_width = false;
    bool early_activation = false;
    bool distance_fade = false;
    std::uint8_t draw_distance = 1;
    bool stable_track_variants = false;
    bool hide_sprites = false;

    // Byte 0 max_lod, 1 even_track_width, 2 early_activation, 3 distance_fade, 4 draw_distance;
    // rebuilds `runs` from `base_runs`.
    void set_view_params(std::uint64_t packed);

    // The camera at a track position, raised by the eye height.
    CameraPoint camera_at(std::uint64_t track_index, float t) const;

    // Fills the frame's geometry with what is visible from the camera at the track position.
    // Reads the scene and never changes it.
    void update_visible(world::FrameGeometry& geometry, std::uint64_t track_index, float t,
                        bool track_lines, float width_factor) const;
};

// Builds the scene of route file `route_name` (matched without regard to ASCII case against
// the executable's list). With `cab_tangent`, the runs are stretched for the wide cab view.
std::expected<Scene, Error> build_route_scene(const play::GameDirs& dirs, std::string_view route_name,
                                              std::optional<float> cab_tangent);

// The camera's height above the track: by route index from the 16-entry table, for route 0 by
// scene number (1 to 5) from the 5-entry one.
std::expected<float, Error> scene_eye_height(const SceneTables& tables, std::uint32_t route_index,
                                             std::uint32_t scene_number);

// Loads the ROM pair of every TR set that stage `stage` lists; a stage past the tables or
// without TR sets loads nothing.
std::expected<void, Error> load_route_scene(Scene& scene, const play::GameDirs& dirs, std::uint64_t stage);

// Loads texTR{n}.rom and partsTR{n}.rom into the scene (an id already held keeps its models);
// `trains` stays as it is. Pages appended before a failure stay.
std::expected<void, Error> load_tr_set(const play::GameDirs& dirs, Scene& scene, std::uint64_t n);

// Loads the ROM pair of TR set v + 1 and notes v in `trains`.
std::expected<void, Error> load_route_roms(const play::GameDirs& dirs, Scene& scene, std::uint64_t v);

// Adds the other trains around the camera.
void add_traffic_instances(const Scene& scene, world::FrameGeometry& geometry, std::uint64_t track_index,
                           float t, const std::vector<engine::TrafficPose>& traffic);

}  // namespace vantrel::scene
