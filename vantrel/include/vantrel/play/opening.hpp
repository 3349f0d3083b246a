#pragma once
// The staged parts of a run without a player: the attract opening (its set-up, its tick and its
// world) and the attract demo drive's start; and the special world views a frame may ask for
// instead of the cab world: the stop view while the train stands at an intermediate station,
// and the opening's shots.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <variant>

#include "vantrel/base/error.hpp"
#include "vantrel/effects/effect_lists.hpp"
#include "vantrel/engine/drive.hpp"
#include "vantrel/play/opening_state.hpp"
#include "vantrel/sprites/sprite_layer.hpp"
#include "vantrel/world/assets.hpp"
#include "vantrel/world/geometry.hpp"
#include "vantrel/world/view.hpp"

namespace vantrel::play {

class Run;

// The opening's music, released when it is skipped.
inline constexpr std::uint16_t kOpeningMusic = 417;
// The station the opening's run-up starts from.
inline constexpr std::uint64_t kOpeningStation = 24;

// Reads the opening's tables, loads the TR sets of the values 1 and 8 into the scene, sets the
// layer up (every slot hidden, palette 20 white, slot 38 placed), starts the music and the
// scene job of the run-up's station, and installs the opening state. A failed read changes
// nothing; a failed TR set leaves what was loaded before it.
std::expected<void, Error> load_opening_tables(Run& run);

// Starts attract demo drive 0 or 1 (1 the long one) in the drive, sets the HUD and the demo's
// slots up and installs the demo state. A failed overlay read leaves the demo started and the
// slots placed, without a demo state.
std::expected<void, Error> start_demo_run(Run& run, std::uint8_t demo_number);

// Loads TR value `v`'s texture and parts files into the scene unless it holds them already,
// and with a window gives the renderer the scene's pages again.
std::expected<void, Error> ensure_route_pages(Run& run, std::uint64_t v);

// One tick of the opening (`run.opening` present): the skip button, or one scene step.
std::expected<void, Error> opening_tick(Run& run);
// The run-up's speed counter at a run speed: its km/h, truncated (saturating, 0 for a NaN).
std::int32_t opening_speed_counter(float run_speed);
// The extra width of each side of a wide canvas in design pixels, rounded up (at most 640
// below the i32 limit).
std::int32_t opening_margin(const sprites::SpriteLayer& layer);

// The special views.
struct CameraView {
    std::array<float, 3> eye{}, target{};
    std::uint16_t fov = 0;  // tenths of a degree
    bool full_screen = false;
    bool operator==(const CameraView&) const = default;
};
struct ProjectedView {
    std::array<float, 4> rect{};  // left, top, width, height in design pixels
    std::array<float, 3> eye{}, target{};
    std::uint16_t fov = 0;
    bool full_screen = false;
    bool operator==(const ProjectedView&) const = default;
};
using OpeningWorldView = std::variant<CameraView, ProjectedView>;

// Where a special view puts its models: the frame geometry of the renderer, or a recorder.
class WorldSink {
public:
    virtual ~WorldSink() = default;
    virtual void clear() = 0;
    // Model `id` under a column-major model-to-world transform.
    virtual void add(std::uint32_t id, const world::Mat4& transform) = 0;
};

class FrameGeometrySink final : public WorldSink {
public:
    FrameGeometrySink(world::FrameGeometry& geometry, const world::WorldAssets& assets)
        : geometry_(geometry), assets_(assets) {}
    void clear() override { geometry_.clear(assets_); }
    void add(std::uint32_t id, const world::Mat4& transform) override {
        geometry_.add_instance_plain(assets_, id, transform);
    }

private:
    world::FrameGeometry& geometry_;
    const world::WorldAssets& assets_;
};

// The special view of a frame, tried in this order: the stop view, the bonus world, the
// opening. With a view the sink and the effect lists start empty; without one (the cab world)
// both are left alone. `fraction` blends the last two ticks (clamped to 0 to 1).
std::optional<OpeningWorldView> opening_draw_world(const engine::Drive& drive, const OpeningState* opening,
                                              const StopViewTables& stop_view, WorldSink& world,
                                              effects::EffectLists& effects, float aspect, float fraction);

// The black frame of the opening's run-up (scene 4): two bands and two pillars at the nearest
// depth; nothing in any other scene or without an opening.
void push_frame_border_quads(const OpeningState* opening, effects::EffectLists& effects, float aspect);

}  // namespace vantrel::play
