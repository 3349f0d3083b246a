#pragma once
// What a stage run needs of the window's GPU context: the device and queue and the world
// renderer, behind a type that keeps the GPU layer's headers out of the run's. A
// run started with a window gets a RunGraphics made from the window's `Graphics`, whose world
// renderer it uses; a headless run has none. Scene jobs get only the shared handles that page
// preparation needs.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <memory>
#include <utility>

#include "vantrel/base/error.hpp"

namespace vantrel::gpu {
struct PageContext;
}
namespace vantrel::scene {
struct Scene;
}
namespace vantrel::window {
class Graphics;
}

namespace vantrel::play {

class Run;
struct RunSetup;

// Defined in run_graphics_gpu.hpp, for the builds with a GPU layer.
struct RunGraphics;

// The shared handles a worker prepares page textures with; null without a window.
using JobGpu = std::shared_ptr<const gpu::PageContext>;

// The run's view of a live window context: its device, queue and world renderer, and its
// surface's size. `graphics` must outlive the run and stay where it is while the run lasts.
std::shared_ptr<RunGraphics> run_graphics(window::Graphics& graphics);

JobGpu job_gpu(const RunGraphics& graphics);
// The output size in pixels: the window's surface as configured now.
std::pair<std::uint32_t, std::uint32_t> graphics_size(const RunGraphics& graphics);

// Prepares the scene's page textures on the calling thread when there are handles.
std::expected<void, Error> prepare_scene_pages(scene::Scene& scene, const JobGpu& gpu, bool texture_filtering,
                                               std::uint16_t anisotropic);

// Hands the scene's prepared pages to the world renderer, which takes them when they were
// made for its current filtering; otherwise (or without prepared pages) the renderer builds
// them from the scene's pages here. The prepared pages leave the scene either way.
std::expected<void, Error> install_scene_pages(RunGraphics& graphics, scene::Scene& scene);

// The window's share of a run's frame. The refresh rate of the window's display in millihertz
// (none without a window or when the system does not tell).
std::optional<std::uint32_t> window_refresh(const RunGraphics& graphics);
// The statistics title, shown when the debug title is on.
void apply_window_title(RunGraphics& graphics, const std::string& text);
// The surface configured for a new window size (each side at least 1).
void resize_window(RunGraphics& graphics, std::uint32_t width, std::uint32_t height);
// The run's view settings into the world renderer: filtering, multisampling, ground and depth
// switches, fog, the cab field of view 450, the pixel aspect, the band, the draw distance and
// its fade for the scene.
void apply_run_view(RunGraphics& graphics, const RunSetup& setup, const scene::Scene* scene);
// Steps 12 on of a windowed frame: the world built and rendered, the layer over it, presented.
// False when the surface gave no frame (nothing presented).
std::expected<bool, Error> draw_window_frame(Run& run, std::string_view screen);

}  // namespace vantrel::play
