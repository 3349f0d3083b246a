#pragma once
// The run's GPU context in the builds that have the GPU layer.

#include <cstdint>

#include "vantrel/gpu/device.hpp"
#include "vantrel/gpu/world_renderer.hpp"
#include "vantrel/play/run_graphics.hpp"

namespace vantrel::play {

// A view of a GPU context the run does not own: the device and queue (shared handles) and the
// world renderer of its owner, which outlives the run and keeps the renderer in place while
// the run lasts. Made from the window's `Graphics` by `run_graphics`; the GPU tests without a
// window point it at a renderer of their own and give the size themselves.
struct RunGraphics {
    gpu::Device device;
    gpu::Queue queue;
    gpu::WorldRenderer& world;
    // The window whose surface gives the output size; none for a context without a window,
    // whose size is `width` × `height`.
    window::Graphics* window = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // How the renderer's pages were last installed, for the frame and the tests.
    bool pages_from_job = false;
    // The page uploads done on the calling (main) thread because a scene came without pages
    // prepared for the renderer's filtering.
    std::uint64_t page_uploads_here = 0;
};

// The run's view settings into a world renderer (the window's, or a shot's).
void configure_run_world(gpu::WorldRenderer& renderer, const RunSetup& setup, const scene::Scene* scene);

}  // namespace vantrel::play
