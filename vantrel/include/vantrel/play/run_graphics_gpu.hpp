#pragma once
// The run's GPU context in the builds that have the GPU layer.

#include <cstdint>

#include "vantrel/gpu/device.hpp"
#include "vantrel/gpu/world_renderer.hpp"
#include "vantrel/play/run_graphics.hpp"

namespace vantrel::play {

struct RunGraphics {
    gpu::Device device;
    gpu::Queue queue;
    gpu::WorldRenderer world;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // How the renderer's pages were last installed, for the frame and the tests.
    bool pages_from_job = false;
};

}  // namespace vantrel::play
