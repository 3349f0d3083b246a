#pragma once
// The tables of the PC executable that the route scene reads: track-piece model grids and
// sets per scenery variant, animated models, scene objects with their keyframes, sky and
// backdrop quads, screen panels, colour sets and scalar layout parameters. All are read at
// fixed virtual addresses; a Dreamcast executable converted into the PC layout holds them at
// the same ones.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "vantrel/formats/format_error.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/formats/route.hpp"

namespace vantrel {

// Sub-piece slots 0 to 4 of a track piece, as model numbers.
using PieceSet = std::array<std::int32_t, 5>;

// The grid lookup takes word row × 32 + kind + 6 with rows up to 7 and kinds up to 30, which
// reaches 5 words past the grid's 256. The source game reads whatever follows the grid there;
// the loader reads those words as well, so every lookup stays inside what was loaded.
inline constexpr std::size_t kPieceGridWords = 256;
inline constexpr std::size_t kPieceGridReach = 7 * 32 + 30 + 6 + 1;
using PieceGrid = std::array<std::int32_t, kPieceGridReach>;

inline constexpr std::size_t kSceneVariants = 5;
inline constexpr std::size_t kAnimationCount = 45;
inline constexpr std::uint32_t kMaxAnimationFrames = 64;
inline constexpr std::size_t kKeyframeLists = 16;
// The largest grid row a piece row may name, and the largest set slot a run slot may name.
inline constexpr std::uint32_t kMaxPieceRow = 7;
inline constexpr std::uint32_t kMaxRunSlot = 4;

struct Animation {
    std::vector<std::uint32_t> frames;  // model ids, 0 to 64 of them
    std::uint32_t index = 0;            // the animation's number, 0 to 44
    std::uint32_t model = 0;            // the model id the animation stands in for
    bool operator==(const Animation&) const = default;
};

struct SceneObject {
    std::uint32_t flags = 0;       // bit 0: active
    std::uint32_t kind = 0;        // 1, 2 or 3
    std::int32_t billboard_a = 0;  // billboard numbers; negative means none
    std::int32_t billboard_b = 0;
    std::int32_t billboard_c = 0;
    std::int32_t switch_frame = 0;
    std::uint32_t word6 = 0;  // the seventh word, kept as read
    bool operator==(const SceneObject&) const = default;
};

// Entries 2 to 15 of the pose table, kept as read (i32, u32, i32, u32, f32, f32).
struct ObjectPose {
    std::int32_t word0 = 0;
    std::uint32_t word1 = 0;
    std::int32_t word2 = 0;
    std::uint32_t word3 = 0;
    float value4 = 0;
    float value5 = 0;
    bool operator==(const ObjectPose&) const = default;
};

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// Start and end colours of a first ramp, then of a second.
struct ColourSet {
    std::array<Rgb, 4> colours;
    bool operator==(const ColourSet&) const = default;
};

struct Keyframe {
    std::int32_t frame = 0;  // a track position
    std::uint32_t flags = 0;
    bool operator==(const Keyframe&) const = default;
};

struct QuadCorner {
    std::int16_t x = 0, y = 0;
    bool operator==(const QuadCorner&) const = default;
};
using CornerBlock = std::array<QuadCorner, 4>;

// A corner block and the 8 bytes of texture-page information that travel with it.
struct QuadRecord {
    CornerBlock corners;
    std::int16_t info0 = 0;  // the page row
    std::int16_t info1 = 0;
    std::uint32_t info2 = 0;
    bool operator==(const QuadRecord&) const = default;
};

// Four corners (x, y, z) in world space.
using Panel = std::array<std::array<float, 3>, 4>;

// One entry of the scene's sprite list: a horizon band of a model's picture, repeated around
// the view and scrolled by the camera's heading.
struct SceneSprite {
    std::uint32_t model = 0;  // its first part gives the picture
    std::int32_t width = 0;   // texels
    std::int32_t height = 0;  // texels; 0 draws nothing
    std::int32_t repeats = 0;  // around the full circle
    std::int32_t anchor = 0;   // vertical, in texels
    std::uint32_t word = 0;    // bits 0-7: orientation of the picture; 8-31: scroll phase in 8.8
    bool operator==(const SceneSprite&) const = default;
};

struct SceneTables {
    std::array<PieceGrid, kSceneVariants> piece_grids;
    // Entry i is the set of model id 9 + i.
    std::array<std::vector<PieceSet>, kSceneVariants> piece_sets;
    std::array<PieceSet, 4> fixed_piece_sets;  // model ids 3, 4, 7 and 8
    std::array<float, 16> scene_eye_heights;
    std::array<float, kSceneVariants> variant_eye_heights;
    std::vector<Animation> animations;  // 45, in animation order
    std::array<std::uint32_t, 4> piece_rows;
    std::array<std::uint32_t, 6> group_spacing;
    std::array<float, 6> group_widths;
    std::array<float, 8> group_limits;
    std::array<std::uint32_t, 4> run_spacing;
    std::array<std::uint32_t, 4> run_slots;
    std::array<float, 4> run_scales;
    std::array<std::array<std::int32_t, 28>, 2> ahead_models;
    std::array<SceneObject, 12> objects;
    std::array<std::optional<ObjectPose>, 16> object_poses;  // entries 0 and 1 absent
    std::array<std::array<ColourSet, 6>, 2> colour_sets;
    std::array<std::vector<Keyframe>, kKeyframeLists> keyframes;  // only 7, 10, 11, 12 filled
    std::uint64_t billboard_limit = 0;
    std::array<QuadRecord, 4> backdrops;  // 0: the sky; 2: the page of the panels
    CornerBlock overlay_corners;
    std::array<QuadRecord, 2> object_quads;
    std::array<Panel, 2> panels;
    // The sprite list has no place in the executable's tables as read here: load leaves it
    // empty and the scene loader fills it from the data built into the program.
    std::vector<SceneSprite> sprites;

    // `max_model_id`: the largest model number the route's track runs name; a piece set is
    // read for every id from 9 up to it.
    static std::expected<SceneTables, FormatError> load(const PeImage& image,
                                                        std::uint16_t max_model_id);
};

// The largest model number of all track runs of all buckets, or 0 when there is none: the
// `max_model_id` the scene loader hands to SceneTables::load.
std::uint16_t max_model_id(std::span<const std::vector<TrackRun>> buckets);

// The five-model set of model `id` in scenery `variant`: the fixed sets below 9, the variant's
// own sets from 9 on; none where there is no such set.
std::optional<PieceSet> piece_set(const SceneTables& tables, std::size_t variant, std::uint32_t id);

// The first animation standing in for `model`, or null.
const Animation* find_animation(const SceneTables& tables, std::uint32_t model);

}  // namespace vantrel
