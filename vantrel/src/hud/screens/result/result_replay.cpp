/*
 * Replays the approach to a stop on the result screen, as a main view and a fixed inset.
 * ResultReplay::create picks the scenery lists, the distance samples and the camera, tick moves
 * along the samples, and distance blends the last two values for drawing between ticks.
 * build_result_scene turns that distance into placed pieces, and render_result_scene draws both
 * views through the caller's draw function. Ticks advance the state, while building and rendering
 * just read it.
 */
#include "vantrel/hud/screens/result_replay.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantrel::screens {
namespace {

// The stage's end station, where the terminal scenery and the consists are shown.
std::optional<std::uint64_t> end_station(std::uint64_t stage) {
    if (stage <= 2) return 23;
    if (stage >= 17) return 15;
    return std::nullopt;
}

// A set number past the end gives an empty list, so the scene simply has no pieces from it.
std::vector<ScenePiece> set_copy(const PieceSetList& sets, std::uint32_t n) {
    return n < sets.size() ? sets[n] : std::vector<ScenePiece>{};
}

world::Mat4 translation_z(float z) {
    world::Mat4 m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    m[14] = z;
    return m;
}

// The detail level by how far back the piece lies.
std::uint32_t model_by_depth(const ScenePiece& piece, float z) {
    // The comparisons are strict, so a piece at exactly -3 still takes models[0] and one at
    // exactly -18 takes models[3].
    if (z < -18) return piece.models[4];
    if (z < -12) return piece.models[3];
    if (z < -6) return piece.models[2];
    if (z < -3) return piece.models[1];
    return piece.models[0];
}

// The inset's fixed eye and target per camera.
constexpr std::array<std::array<float, 6>, 4> kInsetPoses{{
    {0.6f, 0.3f, 0.732f, -0.643f, -0.32f, -1.607f},
    {-0.438435f, 0.3f, 0.588782f, 0.625929f, -0.52f, -2.183947f},
    {0.6f, 0.3f, 0.732f, -0.643f, -0.32f, -1.607f},
    {0.4704f, 0.29f, 0.6099f, -0.8338f, -0.52f, -2.1028f},
}};

constexpr float kMainAspect = 1.0201744f;

}  // namespace

ResultReplay ResultReplay::create(const ReplayInputs& in, const ResultCameraTables& tables, const PieceSetList& sets) {
    ResultReplay r;
    r.tables = tables;
    r.set = tables.scenery_set(in.stage).value_or(0);
    r.base = tables.base_offset(in.view);
    if (const auto end = end_station(in.stage)) {
        // Past the end station, views 12 and 14 swap the scenery set and other views keep the one
        // from the tables. Stages 3 to 16 have no end station and skip this whole block.
        if (in.station > *end) {
            if (in.view == 12) r.set = 7;
            else if (in.view == 14) r.set = 8;
        } else if (in.station == *end) {
            r.terminal = true;
            r.set = kTerminalSet;
            r.base = 1.07f;
            if (in.pair_a) r.pair = std::pair<std::uint32_t, std::uint32_t>{17, 18};
            else if (in.pair_b) r.pair = std::pair<std::uint32_t, std::uint32_t>{20, 21};
            if (r.pair) r.sample_offset = 40;
        }
    }
    // The offset has to be settled by now, because it goes into the samples: 40 with a pair of
    // consists, otherwise the default.
    r.samples = engine::StopReplay::approach_samples(in.stop_record, r.sample_offset);
    if (!r.samples.empty()) {
        r.current = r.previous = r.samples.front();
    } else {
        // The first slot of the ring, offset as the samples would have been.
        const float first = in.stop_record.samples[0];
        r.current = r.previous = r.sample_offset != 0 ? first + r.sample_offset : first;
    }
    r.scenery = set_copy(sets, r.set);
    if (r.terminal && sets.size() > kAfterSet) r.after = sets[kAfterSet];
    if (r.pair) {
        r.pair_first = set_copy(sets, r.pair->first);
        r.pair_second = set_copy(sets, r.pair->second);
    }
    // An out-of-range camera falls back to 0, which keeps the later index into the four inset
    // poses within bounds.
    r.camera = in.camera >= 0 && in.camera <= 3 ? static_cast<std::uint8_t>(in.camera) : 0;
    r.position = 0;
    r.remaining = r.samples.size();
    // Without an arrival the counter starts so low that it needs 10029 counted ticks to reach the
    // first scene change at 30.
    r.stopped = in.arrival ? 0 : -9999;
    return r;
}

void ResultReplay::tick() {
    previous = current;
    if (remaining > 0) {
        current = samples[position];
        --remaining;
        // The position stops on the last sample. With three samples the ticks read 0, 1 and 2, and
        // further ticks leave previous equal to current, so the picture stands still.
        if (remaining > 0) ++position;
    }
    if (pair) {
        // The position has already moved on, so this looks one sample ahead of current until the
        // last one is reached. The count stops at the largest value instead of overflowing.
        const float d = position < samples.size() ? samples[position] : current;
        if (d < 0.01f && stopped < std::numeric_limits<std::int32_t>::max()) ++stopped;
    }
}

float ResultReplay::distance(float factor) const {
    return previous + (current - previous) * std::clamp(factor, 0.0f, 1.0f);
}

std::uint32_t replay_camera_model(std::uint8_t camera) {
    static constexpr std::array<std::uint32_t, 4> kModels{30, 35, 33, 34};
    return kModels[camera < 4 ? camera : 0];
}

void build_result_scene(const ResultReplay& r, world::FrameGeometry& g, const world::WorldAssets& assets,
                        float factor) {
    g.clear(assets);
    g.add_instance_plain(assets, replay_camera_model(r.camera), translation_z(0));

    const auto& list = r.stopped >= 30 && !r.after.empty() ? r.after : r.scenery;
    // One unit of distance is 0.1 in the scene: a distance of 10 with the terminal base of 1.07
    // starts the row at -2.07. As the distance falls, the pieces slide towards positive z.
    float z = static_cast<float>(-0.1 * static_cast<double>(r.distance(factor)) - static_cast<double>(r.base));
    for (const ScenePiece& piece : list) {
        // The length is added before the range test, also for pieces that are not drawn, because
        // later pieces stand on the sum of those before them.
        z += piece.length;
        if (z >= -24.0f && z < 2.5f) g.add_instance_plain(assets, model_by_depth(piece, z), translation_z(z));
    }

    if (r.pair) {
        const auto& consist = r.stopped < 40 ? r.pair_first : r.pair_second;
        if (!consist.empty()) {
            // Just the last two pieces of the consist are placed, the final one half its length
            // behind the origin. With lengths 4 and, before it, 6 they stand at -2 and -8. A model
            // number of 0 leaves a piece out.
            const ScenePiece& last = consist.back();
            const float l1 = last.length;
            if (last.models[0] != 0) g.add_instance_plain(assets, last.models[0], translation_z(-l1 / 2));
            if (consist.size() >= 2) {
                const ScenePiece& before = consist[consist.size() - 2];
                if (before.models[0] != 0)
                    g.add_instance_plain(assets, before.models[0], translation_z(-l1 / 2 - before.length));
            }
        }
    }
}

std::expected<void, Error> render_result_scene(const ResultReplay& r, const ResultViewDraw& draw,
                                               const world::ViewportRect& vp, bool square_pixels, float factor) {
    // The view rectangles below are given on a 496 by 400 screen and scaled to the real viewport.
    const float sx = vp.width / 496.0f, sy = vp.height / 400.0f;
    const CameraPose pose = r.tables.pose_at(r.camera, r.distance(factor));

    world::WorldView main;
    main.x = vp.x + 176 * sx;
    main.y = vp.y + 84 * sy;
    main.width = 320 * sx;
    main.height = 312 * sy;
    main.lens.far = 32.0f;
    main.lens.fov_tenths = 450;
    // On an unscaled 496 by 400 viewport the view is 320 by 312, an aspect of about 1.0256, which
    // gives a stretch of about 1.005.
    main.lens.x_stretch = square_pixels ? 1.0f : (main.width / main.height) / kMainAspect;
    main.clear = 1;
    const world::WorldCamera follow{{pose.eye.x, pose.eye.y, pose.eye.z}, {pose.target.x, pose.target.y, pose.target.z}};
    // A failure here returns at once and the inset is not drawn. The inset comes second so that it
    // lies over the main view.
    if (auto ok = draw(follow, main); !ok) return ok;

    const auto& t = r.tables;
    const auto& p = kInsetPoses[r.camera];
    world::WorldView inset;
    inset.x = vp.x + (t.inset_center_x - t.inset_half_width) * sx;
    inset.y = vp.y + (t.inset_center_y - t.inset_half_height) * sy;
    inset.width = 2 * t.inset_half_width * sx;
    inset.height = 2 * t.inset_half_height * sy;
    inset.lens.far = 32.0f;
    // The limit comes before the narrowing, as a larger number would otherwise wrap round to a
    // small angle.
    inset.lens.fov_tenths = static_cast<std::uint16_t>(std::min<std::uint32_t>(t.inset_fov_tenths, 0xFFFF));
    // The projection's aspect is 4096 / trunc(4096 / a), as the source game's fixed point gave it.
    const float aspect = 4096.0f / std::trunc(4096.0f / t.aspect_factor);
    inset.lens.x_stretch = square_pixels ? 1.0f : (inset.width / inset.height) / aspect;
    inset.clear = 0;
    return draw(world::WorldCamera{{p[0], p[1], p[2]}, {p[3], p[4], p[5]}}, inset);
}

// Changes the inset's rectangle and angle but leaves aspect_factor alone. create copies the
// tables, so a replay made earlier from them does not see the change.
void use_pc_result_monitor(ResultCameraTables& tables) {
    tables.inset_center_x = 90.0f;
    tables.inset_center_y = 240.0f;
    tables.inset_half_width = 58.125f;
    tables.inset_half_height = 62.5f;
    tables.inset_fov_tenths = 623;
}

}  // namespace vantrel::screens
