// The special world views: the stop view (the train standing at an intermediate station, seen
// close up with its figures), the bonus game's world, and the opening's shots of the train and
// its sweep.

#include <algorithm>
#include <cmath>

#include "vantrel/engine/obstacle_scene.hpp"
#include "vantrel/hud/side_masks.hpp"
#include "vantrel/play/bonus.hpp"
#include "vantrel/play/opening.hpp"

namespace vantrel::play {

namespace {

using WorldPoint = std::array<float, 3>;

constexpr effects::Rgba kWorldBlack{0.0f, 0.0f, 0.0f, 1.0f};
constexpr effects::Rgba kWorldWhite{1.0f, 1.0f, 1.0f, 1.0f};
// The black bars take the nearest depth and the sweep's white backdrop the farthest, so the two
// constants mark the ends of the range used here.
constexpr std::uint16_t kDepthNearest = 0;
constexpr std::uint16_t kDepthFarthest = 32766;

// The band's rows and the scene-5 frame in normalised device coordinates.
constexpr float kBandTopEdge = 0.7586207f;
// The two band edges lie 1.0 apart, which is half of the two-unit height of device coordinates.
constexpr float kBandBottomEdge = -0.24137926f;

// Shared by the boxed view and by the plain view without letterbox, so a change here moves both
// shots.
constexpr WorldPoint kBoxedEye{0.5f, 0.13f, -2.488f};
constexpr WorldPoint kBoxedTarget{-1.041f, 0.08f, 2.551f};

struct SweepCamera {
    WorldPoint eye, target;
    std::uint16_t fov;
};
// Picked by scene tick in build_sweep, in this order; each entry is a hard cut, with no blending
// between cameras.
constexpr std::array<SweepCamera, 3> kSweepCameras{{
    {{-2.8661f, 0.93f, -9.4129f}, {-0.9659f, -0.03f, 1.442f}, 160},
    {{-1.9393f, 0.95f, -7.3119f}, {-1.4893f, 0.21f, 1.4766f}, 120},
    {{-7.89f, 0.95f, -4.3306f}, {0.88f, -0.02f, -4.3198f}, 220},
}};

// Row-vector layout: the first three rows are the object's own axes and the fourth is its
// position, so a local point (x, y, z) lands at x*r0 + y*r1 + z*r2 + r3.
world::Mat4 rows_matrix(const WorldPoint& r0, const WorldPoint& r1, const WorldPoint& r2, const WorldPoint& r3) {
    return {r0[0], r0[1], r0[2], 0.0f, r1[0], r1[1], r1[2], 0.0f, r2[0], r2[1], r2[2], 0.0f, r3[0], r3[1], r3[2], 1.0f};
}
world::Mat4 placed_at(const WorldPoint& p) { return rows_matrix({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, p); }
world::Mat4 identity_matrix() { return placed_at({0, 0, 0}); }

WorldPoint sum3(const WorldPoint& a, const WorldPoint& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
WorldPoint scaled3(float k, const WorldPoint& a) { return {k * a[0], k * a[1], k * a[2]}; }

// Mixes two ticks by f, the weight of the current one. With f = 0.25, a current 8 and an earlier 4
// give 8*0.25 + 4*0.75 = 5; f = 1 gives the current tick alone.
struct TickBlend {
    float f;
    float operator()(float current, float earlier) const { return current * f + earlier * (1.0f - f); }
    WorldPoint operator()(const Vec3& current, const Vec3& earlier) const {
        return {(*this)(current.x, earlier.x), (*this)(current.y, earlier.y), (*this)(current.z, earlier.z)};
    }
};

// Takes two opposite corners and walks the rectangle's outline from (x0, y0), first along x, then
// along y.
void push_black_or_white_quad(effects::EffectLists& fx, float x0, float y0, float x1, float y1, const effects::Rgba& colour,
          std::uint16_t z) {
    effects::push_effect_tris(fx, {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}, colour, z);
}

// Draws the stopped scene from the record's pose, blended with the previous pose. Without a
// previous pose the current one stands on both sides of the blend, so f has no visible effect.
CameraView build_stop_view(const engine::Drive& drive, const engine::ObstacleSceneRecord& r, const StopViewTables& tables,
                     WorldSink& world, float f) {
    const engine::ObstacleScenePose now = r.pose();
    const engine::ObstacleScenePose& before = r.previous ? *r.previous : now;
    const TickBlend blend{f};

    world.add(31, identity_matrix());
    // Pieces below n have come loose and stand at their own positions; the rest are still carried
    // by the body. With loose = 3, pieces 0 to 2 are free and 3 to 7 ride along. The cap at 8
    // keeps the index inside the pieces before the narrowing cast.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(r.loose, 8));
    for (std::size_t i = 0; i < n; ++i) world.add(36, placed_at(blend(now.pieces[i].position, before.pieces[i].position)));

    // A turn by a about the vertical axis, then by b about the object's own third axis.
    const float a = blend(now.heading, before.heading);
    const float b = blend(now.tilt, before.tilt);
    const WorldPoint turned{std::cos(a), 0.0f, -std::sin(a)};
    const WorldPoint up{0.0f, 1.0f, 0.0f};
    // The tilt mixes the turned axis with the vertical, while the third axis r2 depends on the
    // heading alone. With both angles zero the rows are the identity; the three stay at right
    // angles and of unit length for other angles too.
    const WorldPoint r0 = sum3(scaled3(std::cos(b), turned), scaled3(std::sin(b), up));
    const WorldPoint r1 = sum3(scaled3(std::cos(b), up), scaled3(-std::sin(b), turned));
    const WorldPoint r2{std::sin(a), 0.0f, std::cos(a)};
    const WorldPoint r3 = blend(now.body, before.body);
    world.add(37, rows_matrix(r0, r1, r2, r3));
    for (std::size_t i = n; i < 8; ++i) {
        const Vec3& o = now.pieces[i].offset;
        // The offset is measured along the body's own axes, so it goes through the same rows as
        // the body and the piece turns and tilts with it.
        world.add(36, rows_matrix(r0, r1, r2, sum3(sum3(sum3(r3, scaled3(o.x, r0)), scaled3(o.y, r1)), scaled3(o.z, r2))));
    }

    const std::uint64_t stage = drive.rules.stage;
    if (stage < tables.formation_map.size()) {
        const std::int32_t k = tables.formation_map[stage];
        // A negative entry, or one past the formations, draws no cars, as does a stage past the
        // map.
        if (k >= 0 && static_cast<std::size_t>(k) < tables.formations.size()) {
            const double stop = static_cast<double>(blend(r.sample, r.prev_sample));
            const double offset = drive.stop_index < tables.stop_offsets.size()
                                      ? static_cast<double>(tables.stop_offsets[drive.stop_index])
                                      : 0.0;
            // Start of the row of cars along z. A blended sample of 10 with no offset gives 2.3 -
            // 1.0 = 1.3.
            float z = static_cast<float>(2.3 - 0.1 * stop - offset);
            for (const FormationCar& car : tables.formations[static_cast<std::size_t>(k)]) {
                // The length is added before the car is placed: from 1.3, cars of length 2 and 3
                // stand at 3.3 and 6.3. A model of 0 draws nothing but still takes up its length,
                // leaving a gap.
                z += car.length;
                if (car.model != 0) world.add(static_cast<std::uint32_t>(car.model), placed_at({0.0f, 0.0f, z}));
            }
        }
    }
    return CameraView{blend(now.eye, before.eye), blend(now.target, before.target), 400, false};
}

// The shifts move the models along z while each camera stays fixed, so the motion in a shot comes
// from camera_shift.
CameraView build_sweep(const OpeningState& s, effects::EffectLists& fx, WorldSink& world, float aspect) {
    push_black_or_white_quad(fx, -1.0f, 1.0f, 1.0f, kBandTopEdge, kWorldBlack, kDepthNearest);
    push_black_or_white_quad(fx, -1.0f, kBandBottomEdge, 1.0f, -1.0f, kWorldBlack, kDepthNearest);
    push_black_or_white_quad(fx, -1.0f, 0.9310345f, 1.0f, -0.908046f, kWorldWhite, kDepthFarthest);
    hud::push_world_side_masks(fx, aspect);
    world.add(11763, identity_matrix());
    world.add(12922, placed_at({-1.5f, 0.0f, s.camera_shift[1]}));
    world.add(11762, placed_at({-1.5f, 0.0f, s.camera_shift[0]}));
    world.add(11762, placed_at({-1.5f, 0.0f, s.camera_shift[0] + 3.9f}));
    // Ticks up to 19 use the first camera, 20 to 39 the second, and 40 onwards the third.
    const SweepCamera& c = kSweepCameras[s.scene_tick < 20 ? 0 : s.scene_tick < 40 ? 1 : 2];
    return CameraView{c.eye, c.target, c.fov, false};
}

ProjectedView build_boxed_view(const OpeningState& s, effects::EffectLists& fx, WorldSink& world) {
    std::vector<float> band;
    hud::push_band_vertices(band, 0.68f, -0.92f);
    // Each vertex is seven floats, three of position and four of colour. Writing the test as i + 7
    // <= size drops an incomplete tail and avoids the unsigned wrap that size - 7 would give on an
    // empty list.
    for (std::size_t i = 0; i + 7 <= band.size(); i += 7)
        fx.colour.push_back({{band[i], band[i + 1], band[i + 2]}, {band[i + 3], band[i + 4], band[i + 5], band[i + 6]}});
    world.add(12163, identity_matrix());
    // Here train_speed serves directly as a position along z. With 1 for it, a span of 4 and an
    // offset of 3, the car stands at 1 + 2 - 3 = 0.
    for (const OpeningCar& car : s.cars)
        world.add(car.model, placed_at({0.15f, -0.2f, s.train_speed + 0.5f * s.car_span - car.offset}));
    return ProjectedView{{96.0f, 56.0f, 496.0f, 400.0f}, kBoxedEye, kBoxedTarget, 450, true};
}

}  // namespace

// The first match wins: stop record, then bonus game, then opening. An empty result means no
// special view applies, and it is returned before either list is cleared, so what the caller had
// put there stays.
std::optional<OpeningWorldView> opening_draw_world(const engine::Drive& drive, const OpeningState* opening,
                                              const StopViewTables& stop_tables, WorldSink& world,
                                              effects::EffectLists& effects, float aspect, float fraction) {
    // std::clamp would pass NaN through, and it would then spread into every blended position; 1
    // shows the current tick instead.
    const float f = std::isnan(fraction) ? 1.0f : std::clamp(fraction, 0.0f, 1.0f);
    if (const engine::ObstacleSceneRecord* record = drive.rules.stop_record()) {
        world.clear();
        effects.clear();
        return build_stop_view(drive, *record, stop_tables, world, f);
    }
    // The bonus game's world, under its own camera below the top band.
    if (drive.mode) {
        const BonusView v = draw_bonus_world(*drive.mode, world, effects);
        const auto point = [](const Vec3& p) { return std::array<float, 3>{p.x, p.y, p.z}; };
        return CameraView{point(v.camera.eye), point(v.camera.target), v.fov, v.full_screen};
    }
    if (!opening || opening->scene == 4) return std::nullopt;
    world.clear();
    effects.clear();
    // Without the letterbox the lists stay empty and only the camera is given.
    if (!opening->letterbox) return CameraView{kBoxedEye, kBoxedTarget, 450, true};
    if (opening->scene == 5) return build_sweep(*opening, effects, world, aspect);
    return build_boxed_view(*opening, effects, world);
}

// Complements opening_draw_world, which returns no view for scene 4: here the frame is only
// masked, and no list is cleared.
void push_frame_border_quads(const OpeningState* opening, effects::EffectLists& effects, float aspect) {
    if (!opening || opening->scene != 4) return;
    // Dividing by the aspect keeps the open middle 1.0667 window heights wide. At 16:9 the edges
    // fall at -0.6 and 0.6; at an aspect below 1.0667 they pass the screen's sides and the bars
    // fall outside it.
    const float wl = -1.0666667f / aspect;
    const float wr = 1.0666666f / aspect;
    push_black_or_white_quad(effects, -1.0f, kBandBottomEdge, 1.0f, -1.0f, kWorldBlack, kDepthNearest);
    push_black_or_white_quad(effects, -1.0f, 1.0f, 1.0f, kBandTopEdge, kWorldBlack, kDepthNearest);
    effects::push_effect_tris(effects, {{{-1.0f, 1.0f}, {wl, 1.0f}, {wl, -1.0f}, {-1.0f, -1.0f}}}, kWorldBlack, kDepthNearest);
    effects::push_effect_tris(effects, {{{wr, 1.0f}, {1.0f, 1.0f}, {1.0f, -1.0f}, {wr, -1.0f}}}, kWorldBlack, kDepthNearest);
}

}  // namespace vantrel::play
