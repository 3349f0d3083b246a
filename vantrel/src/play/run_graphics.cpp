/*
 * Wraps a window's device, queue and world renderer as the handles a run draws with, and brings a
 * scene's pages to that renderer in two steps. prepare_scene_pages builds them through a job's
 * page context and parks them on the scene. install_scene_pages later takes them from there, or
 * uploads the model pages itself when none are parked or the renderer declines them.
 */
#include "vantrel/play/run_graphics_gpu.hpp"
#include "vantrel/play/scene/route_scene.hpp"
#include "vantrel/window/graphics.hpp"

namespace vantrel::play {

std::shared_ptr<RunGraphics> run_graphics(window::Graphics& graphics) {
    return std::make_shared<RunGraphics>(
        RunGraphics{graphics.device(), graphics.queue(), graphics.world(), &graphics});
}

JobGpu job_gpu(const RunGraphics& graphics) {
    return std::make_shared<const gpu::PageContext>(graphics.world.page_context());
}

std::pair<std::uint32_t, std::uint32_t> graphics_size(const RunGraphics& graphics) {
    if (graphics.window) return {graphics.window->config().width, graphics.window->config().height};
    return {graphics.width, graphics.height};
}

std::expected<void, Error> prepare_scene_pages(scene::Scene& scene, const JobGpu& gpu, bool texture_filtering,
                                               std::uint16_t anisotropic) {
    // Missing handles count as success, since the install can still upload the pages itself.
    if (!gpu) return {};
    auto prepared = gpu::prepare_pages(*gpu, scene.models.pages, texture_filtering, anisotropic);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    scene.prepared_pages = std::make_shared<gpu::PreparedPages>(std::move(*prepared));
    return {};
}

std::expected<void, Error> install_scene_pages(RunGraphics& graphics, scene::Scene& scene) {
    // Taking the pointer off the scene means a second install finds nothing prepared and goes
    // through the upload.
    std::shared_ptr<gpu::PreparedPages> prepared = std::move(scene.prepared_pages);
    scene.prepared_pages.reset();
    graphics.pages_from_job = prepared && graphics.world.set_sampling(std::move(*prepared));
    if (graphics.pages_from_job) return {};
    ++graphics.page_uploads_here;
    return graphics.world.set_pages(graphics.device, graphics.queue, scene.models.pages);
}

}  // namespace vantrel::play
