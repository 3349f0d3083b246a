// The special world views: the stop view (the train standing at an intermediate station, seen
// close up with its figures), and the opening's shots of the train and its sweep.

#include <algorithm>
#include <cmath>

#include "vantrel/engine/obstacle_scene.hpp"
#include "vantrel/hud/side_masks.hpp"
#include "vantrel/play/opening.hpp"

namespace vantrel::play {

namespace {

using V3 = std::array<float, 3>;

constexpr effects::Rgba kBlack{0.0f, 0.0f, 0.0f, 1.0f};
constexpr effects::Rgba kWhite{1.0f, 1.0f, 1.0f, 1.0f};
constexpr std::uint16_t kNearest = 0;
constexpr std::uint16_t kFarthest = 32766;

// The band's rows and the scene-5 frame in normalised device coordinates.
constexpr float kTopEdge = 0.7586207f;
constexpr float kBottomEdge = -0.24137926f;

constexpr V3 kBoxEye{0.5f, 0.13f, -2.488f};
constexpr V3 kBoxTarget{-1.041f, 0.08f, 2.551f};

struct SweepCamera {
    V3 eye, target;
    std::uint16_t fov;
};
constexpr std::array<SweepCamera, 3> kSweep{{
    {{-2.8661f, 0.93f, -9.4129f}, {-0.9659f, -0.03f, 1.442f}, 160},
    {{-1.9393f, 0.95f, -7.3119f}, {-1.4893f, 0.21f, 1.4766f}, 120},
    {{-7.89f, 0.95f, -4.3306f}, {0.88f, -0.02f, -4.3198f}, 220},
}};

world::Mat4 rows(const V3& r0, const V3& r1, const V3& r2, const V3& r3) {
    return {r0[0], r0[1], r0[2], 0.0f, r1[0], r1[1], r1[2], 0.0f, r2[0], r2[1], r2[2], 0.0f, r3[0], r3[1], r3[2], 1.0f};
}
world::Mat4 at(const V3& p) { return rows({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, p); }
world::Mat4 identity() { return at({0, 0, 0}); }

V3 add(const V3& a, const V3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
V3 scale(float k, const V3& a) { return {k * a[0], k * a[1], k * a[2]}; }

struct Blend {
    float f;
    float operator()(float current, float earlier) const { return current * f + earlier * (1.0f - f); }
    V3 operator()(const Vec3& current, const Vec3& earlier) const {
        return {(*this)(current.x, earlier.x), (*this)(current.y, earlier.y), (*this)(current.z, earlier.z)};
    }
};

void quad(effects::EffectLists& fx, float x0, float y0, float x1, float y1, const effects::Rgba& colour,
          std::uint16_t z) {
    effects::push_effect_tris(fx, {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}, colour, z);
}

CameraView stop_view(const engine::Drive& drive, const engine::ObstacleSceneRecord& r, const StopViewTables& tables,
                     WorldSink& world, float f) {
    const engine::ObstacleScenePose now = r.pose();
    const engine::ObstacleScenePose& before = r.previous ? *r.previous : now;
    const Blend blend{f};

    world.add(31, identity());
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(r.loose, 8));
    for (std::size_t i = 0; i < n; ++i) world.add(36, at(blend(now.pieces[i].position, before.pieces[i].position)));

    // A turn by a about the vertical axis, then by b about the object's own third axis.
    const float a = blend(now.heading, before.heading);
    const float b = blend(now.tilt, before.tilt);
    const V3 turned{std::cos(a), 0.0f, -std::sin(a)};
    const V3 up{0.0f, 1.0f, 0.0f};
    const V3 r0 = add(scale(std::cos(b), turned), scale(std::sin(b), up));
    const V3 r1 = add(scale(std::cos(b), up), scale(-std::sin(b), turned));
    const V3 r2{std::sin(a), 0.0f, std::cos(a)};
    const V3 r3 = blend(now.body, before.body);
    world.add(37, rows(r0, r1, r2, r3));
    for (std::size_t i = n; i < 8; ++i) {
        const Vec3& o = now.pieces[i].offset;
        world.add(36, rows(r0, r1, r2, add(add(add(r3, scale(o.x, r0)), scale(o.y, r1)), scale(o.z, r2))));
    }

    const std::uint64_t stage = drive.rules.stage;
    if (stage < tables.formation_map.size()) {
        const std::int32_t k = tables.formation_map[stage];
        if (k >= 0 && static_cast<std::size_t>(k) < tables.formations.size()) {
            const double stop = static_cast<double>(blend(r.sample, r.prev_sample));
            const double offset = drive.stop_index < tables.stop_offsets.size()
                                      ? static_cast<double>(tables.stop_offsets[drive.stop_index])
                                      : 0.0;
            float z = static_cast<float>(2.3 - 0.1 * stop - offset);
            for (const FormationCar& car : tables.formations[static_cast<std::size_t>(k)]) {
                z += car.length;
                if (car.model != 0) world.add(static_cast<std::uint32_t>(car.model), at({0.0f, 0.0f, z}));
            }
        }
    }
    return CameraView{blend(now.eye, before.eye), blend(now.target, before.target), 400, false};
}

CameraView sweep(const OpeningState& s, effects::EffectLists& fx, WorldSink& world, float aspect) {
    quad(fx, -1.0f, 1.0f, 1.0f, kTopEdge, kBlack, kNearest);
    quad(fx, -1.0f, kBottomEdge, 1.0f, -1.0f, kBlack, kNearest);
    quad(fx, -1.0f, 0.9310345f, 1.0f, -0.908046f, kWhite, kFarthest);
    hud::push_world_side_masks(fx, aspect);
    world.add(11763, identity());
    world.add(12922, at({-1.5f, 0.0f, s.camera_shift[1]}));
    world.add(11762, at({-1.5f, 0.0f, s.camera_shift[0]}));
    world.add(11762, at({-1.5f, 0.0f, s.camera_shift[0] + 3.9f}));
    const SweepCamera& c = kSweep[s.scene_tick < 20 ? 0 : s.scene_tick < 40 ? 1 : 2];
    return CameraView{c.eye, c.target, c.fov, false};
}

ProjectedView boxed(const OpeningState& s, effects::EffectLists& fx, WorldSink& world) {
    std::vector<float> band;
    hud::push_band_vertices(band, 0.68f, -0.92f);
    for (std::size_t i = 0; i + 7 <= band.size(); i += 7)
        fx.colour.push_back({{band[i], band[i + 1], band[i + 2]}, {band[i + 3], band[i + 4], band[i + 5], band[i + 6]}});
    world.add(12163, identity());
    for (const OpeningCar& car : s.cars)
        world.add(car.model, at({0.15f, -0.2f, s.train_speed + 0.5f * s.car_span - car.offset}));
    return ProjectedView{{96.0f, 56.0f, 496.0f, 400.0f}, kBoxEye, kBoxTarget, 450, true};
}

}  // namespace

std::optional<SpecialView> opening_draw_world(const engine::Drive& drive, const OpeningState* opening,
                                              const StopViewTables& stop_tables, WorldSink& world,
                                              effects::EffectLists& effects, float aspect, float fraction) {
    const float f = std::isnan(fraction) ? 1.0f : std::clamp(fraction, 0.0f, 1.0f);
    if (const engine::ObstacleSceneRecord* record = drive.rules.stop_record()) {
        world.clear();
        effects.clear();
        return stop_view(drive, *record, stop_tables, world, f);
    }
    // The bonus game draws its own world (it has no opening).
    if (!opening || opening->scene == 4) return std::nullopt;
    world.clear();
    effects.clear();
    if (!opening->letterbox) return CameraView{kBoxEye, kBoxTarget, 450, true};
    if (opening->scene == 5) return sweep(*opening, effects, world, aspect);
    return boxed(*opening, effects, world);
}

void push_frame_border_quads(const OpeningState* opening, effects::EffectLists& effects, float aspect) {
    if (!opening || opening->scene != 4) return;
    const float wl = -1.0666667f / aspect;
    const float wr = 1.0666666f / aspect;
    quad(effects, -1.0f, kBottomEdge, 1.0f, -1.0f, kBlack, kNearest);
    quad(effects, -1.0f, 1.0f, 1.0f, kTopEdge, kBlack, kNearest);
    effects::push_effect_tris(effects, {{{-1.0f, 1.0f}, {wl, 1.0f}, {wl, -1.0f}, {-1.0f, -1.0f}}}, kBlack, kNearest);
    effects::push_effect_tris(effects, {{{wr, 1.0f}, {1.0f, 1.0f}, {1.0f, -1.0f}, {wr, -1.0f}}}, kBlack, kNearest);
}

}  // namespace vantrel::play
