// The builds without a GPU layer run headless only: no RunGraphics is ever made, and scene
// jobs never get handles.
#include "vantrel/play/run_graphics.hpp"

#include <cstdlib>

namespace vantrel::play {

std::shared_ptr<RunGraphics> run_graphics(window::Graphics&) { std::abort(); }
JobGpu job_gpu(const RunGraphics&) { std::abort(); }
std::pair<std::uint32_t, std::uint32_t> graphics_size(const RunGraphics&) { std::abort(); }
std::expected<void, Error> prepare_scene_pages(scene::Scene&, const JobGpu&, bool, std::uint16_t) { return {}; }
std::expected<void, Error> install_scene_pages(RunGraphics&, scene::Scene&) { std::abort(); }

}  // namespace vantrel::play
