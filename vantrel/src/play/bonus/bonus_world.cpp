// The bonus world: the coupling scene of TR set 9 seen through the bonus camera. While the
// markers byte is exactly 1 it is framed by a black band over the top and a white backdrop,
// and shows the struck car (model 12922) and the player's train (model 11762, twice, 3.9
// units apart) at the state's two positions beside the ground model 11763.

#include "vantrel/play/bonus.hpp"

#include "vantrel/play/opening.hpp"

namespace vantrel::play {

namespace {

constexpr std::uint32_t kBonusGround = 11763;
constexpr std::uint32_t kBonusStruckCar = 12922;
constexpr std::uint32_t kBonusTrainCar = 11762;
constexpr std::uint16_t kBonusFov = 450;

world::Mat4 bonus_translation(float x, float y, float z) {
    world::Mat4 m{};
    m[0] = m[5] = m[10] = m[15] = 1.0f;
    m[12] = x;
    m[13] = y;
    m[14] = z;
    return m;
}

}  // namespace

BonusWorld bonus_world(const engine::BonusState& state) {
    BonusWorld w;
    w.view = BonusView{engine::Bonus::camera_pose(state), kBonusFov, false};
    if (state.clock_shown != 1) return w;
    w.quads.push_back({{{{-1.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, 0.7586207f}, {-1.0f, 0.7586207f}}}, {0, 0, 0, 1}, 0});
    w.quads.push_back(
        {{{{-1.0f, 0.9310345f}, {1.0f, 0.9310345f}, {1.0f, -0.908046f}, {-1.0f, -0.908046f}}}, {1, 1, 1, 1}, 32766});
    w.models.push_back({kBonusGround, bonus_translation(0, 0, 0)});
    w.models.push_back({kBonusStruckCar, bonus_translation(-1.5f, 0, state.car_offset)});
    w.models.push_back({kBonusTrainCar, bonus_translation(-1.5f, 0, state.remaining)});
    w.models.push_back({kBonusTrainCar, bonus_translation(-1.5f, 0, state.remaining + 3.9f)});
    return w;
}

BonusView draw_bonus_world(const engine::BonusState& state, WorldSink& world, effects::EffectLists& effects) {
    const BonusWorld w = bonus_world(state);
    world.clear();
    effects.clear();
    for (const BonusQuad& q : w.quads) effects::push_effect_tris(effects, q.corners, q.colour, q.z);
    for (const BonusModel& m : w.models) world.add(m.id, m.transform);
    return w.view;
}

BonusView draw_bonus_world(const engine::BonusState& state, const world::WorldAssets& assets,
                           world::FrameGeometry& geometry, effects::EffectLists& effects) {
    FrameGeometrySink sink(geometry, assets);
    return draw_bonus_world(state, sink, effects);
}

std::optional<BonusView> draw_bonus_world(const engine::Drive& drive, const world::WorldAssets& assets,
                                          world::FrameGeometry& geometry, effects::EffectLists& effects) {
    if (!drive.mode) return std::nullopt;
    return draw_bonus_world(*drive.mode, assets, geometry, effects);
}

}  // namespace vantrel::play
