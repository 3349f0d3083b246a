#pragma once
// What a stage run needs of the window's GPU context: the device and queue and the world
// renderer, behind a type that builds without the GPU layer (the Windows build has none). A
// run started with a window gets a RunGraphics made from the window's `Graphics`, whose world
// renderer it uses; a headless run has none. Scene jobs get only the shared handles that page
// preparation needs.

#include <cstdint>
#include <expected>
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

}  // namespace vantrel::play
