#pragma once
// Headless shots: one frame rendered into an offscreen target on the process's windowless GPU
// context, read back and written as a P6 PPM picture. Every shot draws what the window would
// for its screen: a world pass (or a clear), then the 2D canvas through an overlay.
//
// Order in every shot: the GPU context (its stored error text fails the shot at once), the
// target "shot" (RGBA8 sRGB, render target and copy source), the world pass, the 2D pass, the
// read-back, the picture written in one write as the last step. A failing shot writes no file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/gpu/device.hpp"
#include "vantrel/gpu/world_renderer.hpp"
#include "vantrel/modes/command/options.hpp"
#include "vantrel/overlay/overlay.hpp"
#include "vantrel/play/scene/route_scene.hpp"
#include "vantrel/hud/screens/result_replay.hpp"
#include "vantrel/sprites/retained.hpp"
#include "vantrel/sprites/sprite_bank.hpp"
#include "vantrel/sprites/sprite_layer.hpp"
#include "vantrel/modes/view/view_logic.hpp"
#include "vantrel/window/gpu_context.hpp"
#include "vantrel/world/geometry.hpp"

namespace vantrel::shot {

// Where a shot takes its device: HEADLESS_GPU, or a test's own.
using ShotGpu = std::function<std::expected<std::shared_ptr<const window::GpuContext>, std::string>()>;
ShotGpu headless_shot_gpu();

// The picture to make.
struct ShotFrame {
    std::uint32_t width = 1280;
    std::uint32_t height = 800;
    std::filesystem::path out;
    ShotGpu gpu = headless_shot_gpu();
    // Where the shot's lines go (standard error by default).
    std::function<void(const std::string&)> say;
    // Tests: the 2D pass's overlay before its first refresh (a device that cannot compose).
    std::function<void(overlay::Overlay&)> overlay_hook;
};

// A 2D layer over the world: the compositor has composed its frame from `layer` and `bank`.
// A compositor whose GPU compose fails is switched to the CPU and composes again.
struct ShotLayer {
    sprites::RetainedCompositor* compositor = nullptr;
    const sprites::SpriteLayer* layer = nullptr;
    const sprites::SpriteBank* bank = nullptr;
    std::uint32_t backdrop = 0;
};

// A scene at a track position; no scene gives a cleared target.
struct ShotCamera {
    const scene::Scene* scene = nullptr;
    std::uint64_t engine_index = 0;
    float t = 0;
};

// One render pass "clear" that clears the view to opaque black, submitted at once.
std::expected<void, Error> clear_target(const gpu::Device& device, const gpu::Queue& queue,
                                        const gpu::TextureView& target);

// The viewer's world configuration into a renderer.
void apply_view_world(gpu::WorldRenderer& renderer, const view::ViewWorld& world);

// The route viewer's picture: the renderer configured as the viewer configures its own; the
// horizon reaches the renderer only when the options ask for the HUD.
std::expected<void, Error> shoot_route(const ShotCamera& camera, const entry::ViewOptions& options, float horizon,
                                       const std::optional<ShotLayer>& hud, const ShotFrame& frame);

// The application's headless picture: the renderer as created (horizon 0).
std::expected<void, Error> shoot_app_frame(const ShotCamera& camera, const std::optional<ShotLayer>& layer,
                                           const ShotFrame& frame);

// A picture (the movie frame) scaled into `rect` over a cleared target. Sampling choice 0 is
// plain bilinear, 2 nearest, anything else the overlay's own.
struct ShotPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::span<const std::uint8_t> rgba;
};
std::expected<void, Error> shoot_app_canvas(const ShotPicture& picture, const overlay::TargetRect& rect,
                                            std::uint8_t sampling, const std::optional<ShotLayer>& layer,
                                            const ShotFrame& frame);

// What a run shows of its driving frame: the scene and camera, and its world-renderer values
// (with the horizon, the track lines and the effects) copied into the shot's renderer.
class DriveFrameViews {
public:
    virtual ~DriveFrameViews() = default;
    virtual ShotCamera camera() const = 0;
    virtual bool track_lines() const = 0;
    virtual void configure(gpu::WorldRenderer& renderer) const = 0;
};
std::expected<void, Error> shoot_drive_frame(const DriveFrameViews& views, const std::optional<ShotLayer>& layer,
                                             const ShotFrame& frame);

// What a run shows of its station-result replay.
class ResultReplayViews {
public:
    virtual ~ResultReplayViews() = default;
    virtual std::span<const world::PageImage> pages() const = 0;
    virtual void configure(gpu::WorldRenderer& renderer) const = 0;
    // False: the plain scene geometry over a cleared target.
    virtual bool has_replay() const = 0;
    virtual void build(world::FrameGeometry& geometry, float aspect) const = 0;
    // The replay's views drawn through `draw` into the viewport of a width × height target.
    virtual std::expected<void, Error> render(const screens::ResultViewDraw& draw, std::uint32_t width,
                                              std::uint32_t height) const = 0;
};
std::expected<void, Error> shoot_result_replay(const ResultReplayViews& views, const std::optional<ShotLayer>& layer,
                                               const ShotFrame& frame);

// What a run shows of its opening or attract world: in its 640 × 480 design frame scaled into
// the target, or nothing (a cleared target) at a tick without world.
class OpeningViews {
public:
    virtual ~OpeningViews() = default;
    virtual bool shows_world() const = 0;
    virtual std::span<const world::PageImage> pages() const = 0;
    virtual void configure(gpu::WorldRenderer& renderer) const = 0;
    virtual void build(world::FrameGeometry& geometry, float aspect) const = 0;
    virtual world::WorldCamera camera() const = 0;
    virtual world::WorldView view(std::uint32_t width, std::uint32_t height) const = 0;
};
std::expected<void, Error> shoot_opening(const OpeningViews& views, const std::optional<ShotLayer>& layer,
                                         const ShotFrame& frame);

}  // namespace vantrel::shot
