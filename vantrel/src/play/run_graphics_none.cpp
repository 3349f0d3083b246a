// The builds without a GPU layer run headless only: no RunGraphics is ever made, and scene
// jobs never get handles.
#include "vantrel/play/run.hpp"
#include "vantrel/play/run_graphics.hpp"

#include <cstdlib>

namespace vantrel::play {

std::shared_ptr<RunGraphics> run_graphics(window::Graphics&) { std::abort(); }
JobGpu job_gpu(const RunGraphics&) { std::abort(); }
std::pair<std::uint32_t, std::uint32_t> graphics_size(const RunGraphics&) { std::abort(); }
std::expected<void, Error> prepare_scene_pages(scene::Scene&, const JobGpu&, bool, std::uint16_t) { return {}; }
std::expected<void, Error> install_scene_pages(RunGraphics&, scene::Scene&) { std::abort(); }

std::optional<std::uint32_t> window_refresh(const RunGraphics&) { std::abort(); }
void apply_window_title(RunGraphics&, const std::string&) { std::abort(); }
void resize_window(RunGraphics&, std::uint32_t, std::uint32_t) { std::abort(); }
void apply_run_view(RunGraphics&, const RunSetup&, const scene::Scene*) { std::abort(); }
std::expected<bool, Error> draw_window_frame(Run&, std::string_view) { std::abort(); }

// The shots render on the windowless GPU context, which this build has not.
std::expected<std::vector<std::filesystem::path>, Error> Run::write_shot(const std::filesystem::path&, const RunShotGpu&) {
    return std::unexpected(Error("shots need the GPU layer, which this build has not"));
}

}  // namespace vantrel::play
