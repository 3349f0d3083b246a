#pragma once
// The world behind the station result: a replay of the last seconds of the stop, the
// platform's scenery sliding in and stopping, seen from a camera that follows the remaining
// distance, with a small fixed inset view beside it. The run builds it, moves it on once a
// tick, and has it fill the frame's world geometry and render its two views.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/engine/stop_replay.hpp"
#include "vantrel/formats/result_camera.hpp"
#include "vantrel/world/frame_uniform.hpp"
#include "vantrel/world/geometry.hpp"
#include "vantrel/world/view.hpp"

namespace vantrel::screens {

// One record of a piece set: five model ids, nearest detail first, a word not read here, and
// the piece's length along the track.
struct ScenePiece {
    std::array<std::uint32_t, 5> models{};
    std::uint32_t word5 = 0;
    float length = 0;
    bool operator==(const ScenePiece&) const = default;
};
using PieceSetList = std::vector<std::vector<ScenePiece>>;

struct ReplayInputs {
    engine::StopReplay stop_record;
    std::uint64_t stage = 0;
    std::uint64_t station = 0;  // the station just stopped at
    std::uint64_t view = 0;     // the result view number: selects the base offset
    std::int32_t camera = 0;
    bool pair_a = false;  // the first consist variant
    bool pair_b = false;  // the second
    bool arrival = false;  // the stopped counter starts at 0 instead of -9999
};

// The set numbers the replay switches between.
inline constexpr std::uint32_t kTerminalSet = 12;
inline constexpr std::uint32_t kAfterSet = 13;

struct ResultReplay {
    bool terminal = false;
    std::uint32_t set = 0;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> pair;
    float base = 0;
    float sample_offset = 0;
    ResultCameraTables tables;
    std::vector<float> samples;
    std::vector<ScenePiece> scenery;
    std::vector<ScenePiece> after;
    std::vector<ScenePiece> pair_first;
    std::vector<ScenePiece> pair_second;
    std::uint64_t position = 0;
    std::uint64_t remaining = 0;
    float current = 0;
    float previous = 0;
    std::int32_t stopped = 0;
    std::uint8_t camera = 0;

    static ResultReplay create(const ReplayInputs& inputs, const ResultCameraTables& tables, const PieceSetList& sets);

    // One tick: the next sample (the last one held), and with a consist pair the stopped count.
    void tick();
    // The distance at a frame `factor` (clamped to 0..1) of the way from the last tick.
    float distance(float factor) const;
};

// The camera's own model ids: 30, 35, 33, 34 for cameras 0 to 3.
std::uint32_t replay_camera_model(std::uint8_t camera);

// The frame's world geometry: the camera's model, the scenery sliding by, the consist.
void build_result_scene(const ResultReplay& replay, world::FrameGeometry& geometry, const world::WorldAssets& assets,
                        float factor);

// Draws one view of the replay's world: the world renderer with its targets, or a recorder.
using ResultViewDraw = std::function<std::expected<void, Error>(const world::WorldCamera&, const world::WorldView&)>;

// The main view, cleared, then the inset over it. `viewport` is the 496 x 400 design view in
// target pixels.
std::expected<void, Error> render_result_scene(const ResultReplay& replay, const ResultViewDraw& draw,
                                               const world::ViewportRect& viewport, bool square_pixels, float factor);

// The inset of the source game's own result monitor (the `pc_result_monitor` setting): centre
// (90, 240), half size (58.125, 62.5), field of view 62.3 degrees.
void use_pc_result_monitor(ResultCameraTables& tables);

}  // namespace vantrel::screens
