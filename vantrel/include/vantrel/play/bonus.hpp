#pragma once
// The bonus game as the run shows it while the drive runs its bonus state: a HUD of its own in
// the sprite layer (two markers, three state sprites, a five-digit score and a three-digit
// timer), written each tick from the drive's state and the tables read on its first tick, and
// a world of its own, drawn from the models of TR set 9 under the bonus camera.

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/effects/effect_lists.hpp"
#include "vantrel/engine/bonus.hpp"
#include "vantrel/engine/drive.hpp"
#include "vantrel/play/bonus_tables.hpp"
#include "vantrel/storage/home/game_dirs.hpp"
#include "vantrel/world/assets.hpp"
#include "vantrel/world/geometry.hpp"
#include "vantrel/world/view.hpp"

namespace vantrel::sprites {
struct SpriteLayer;
}
namespace vantrel::scene {
struct Scene;
}

namespace vantrel::play {

class WorldSink;

// The TR set whose models and pages make the bonus world.
inline constexpr std::uint64_t kBonusTrSet = 9;

// One tick of the bonus HUD: slots 24 to 27 (the timer), 54 to 58 and 62 (markers and state
// sprites) and 100 to 105 (the score), as the state says.
void write_bonus_hud(const engine::BonusState& state, const BonusHudTables& tables, sprites::SpriteLayer& layer);
// Slots 54 to 58 and 62 hidden, as on the first tick after the bonus game.
void hide_bonus_hud(sprites::SpriteLayer& layer);

// Appends texTR9.rom's pages and merges partsTR9.rom's models into the scene; `trains` is left
// alone. What was appended before a failure stays.
std::expected<void, Error> load_bonus_scene(scene::Scene& scene, const GameDirs& dirs);

// The camera the bonus world is seen through: the bonus camera's pose, its field of view in
// tenths of a degree, and the full-screen flag (off: the world stays below the top band).
struct BonusView {
    engine::CameraPose camera;
    std::uint16_t fov = 450;
    bool full_screen = false;
};

struct BonusQuad {
    world::Corners corners{};  // normalised device coordinates
    world::Rgba colour{};
    std::uint16_t z = 0;        // the source game's depth code
    bool operator==(const BonusQuad&) const = default;
};

struct BonusModel {
    std::uint32_t id = 0;
    world::Mat4 transform{};  // column-major, model to world
    bool operator==(const BonusModel&) const = default;
};

// What one frame of the bonus world holds: the screen quads and the models (both only while
// the markers byte is exactly 1), in the order they are pushed, and the view.
struct BonusWorld {
    std::vector<BonusQuad> quads;
    std::vector<BonusModel> models;
    BonusView view;
};

BonusWorld bonus_world(const engine::BonusState& state);

// Starts the frame's geometry (or the sink) and effect lists afresh and fills them with the
// bonus world; the view to draw it with.
BonusView draw_bonus_world(const engine::BonusState& state, const world::WorldAssets& assets,
                           world::FrameGeometry& geometry, effects::EffectLists& effects);
BonusView draw_bonus_world(const engine::BonusState& state, WorldSink& world, effects::EffectLists& effects);
// The bonus branch of the special world views: none, with the geometry and the effect lists
// left alone, unless the drive is in its bonus game.
std::optional<BonusView> draw_bonus_world(const engine::Drive& drive, const world::WorldAssets& assets,
                                          world::FrameGeometry& geometry, effects::EffectLists& effects);

}  // namespace vantrel::play
