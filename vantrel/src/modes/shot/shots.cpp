/*
 * Takes one still picture off screen and writes it as a PPM file. Each public shoot function ends
 * in take_shot, which gets a device, makes the target texture, runs the world step it was handed,
 * lays the 2D layer over the result, reads the pixels back and writes them. Where the world step
 * draws 3D, it fills a WorldJob and world_pass runs the job's callbacks in a fixed order. Every
 * step returns its error at once, so the write is reached only when all the drawing and the
 * readback succeeded.
 */
#include "vantrel/modes/shot/shots.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iostream>
#include <utility>

#include "vantrel/perf/frame_trace.hpp"
#include "vantrel/modes/shot/ppm.hpp"
#include "vantrel/window/graphics.hpp"
#include "vantrel/window/readback.hpp"

namespace vantrel::shot {

namespace {

// The target texture, the world renderer and the overlay are all created with this one format. A
// pipeline must match the attachment it draws into, so change it for all three together.
constexpr gpu::TextureFormat kShotFormat = gpu::TextureFormat::Rgba8UnormSrgb;

using Say = std::function<void(const std::string&)>;

// Adds no newline of its own: the line must bring one, as the format strings below do.
void say_line(const ShotFrame& frame, const std::string& line) {
    if (frame.say)
        frame.say(line);
    else
        std::cerr << line << std::flush;
}

// The world pass of one variant: its renderer's configuration and pages, the geometry it
// builds for the aspect, the line it prints, and its render into the target.
struct WorldJob {
    // May be empty, which leaves the renderer as created. It runs first because it may set the
    // split that the aspect is worked out from.
    std::function<void(gpu::WorldRenderer&)> configure;
    // A view only: the images must stay alive until world_pass returns.
    std::span<const world::PageImage> pages;
    std::function<void(world::FrameGeometry&, float aspect)> build;
    // May be empty, or return nothing; either way no line is printed. It runs after build, so it
    // can count the finished geometry.
    std::function<std::optional<std::string>(const world::FrameGeometry&)> line;
    // Called last, once the pages and the geometry are on the GPU.
    std::function<std::expected<void, Error>(gpu::WorldRenderer&, const gpu::TextureView&)> render;
};

// The device and queue of one shot with the picture size in pixels, passed together so that each
// pass uses the same ones.
struct ShotGpuHandles {
    gpu::Device device;
    gpu::Queue queue;
    std::uint32_t width = 0, height = 0;
};

// Makes a renderer for this one shot, so no setting, page or geometry carries over from an earlier
// picture.
std::expected<void, Error> world_pass(const WorldJob& job, const ShotGpuHandles& g, const gpu::TextureView& target,
                                      const ShotFrame& frame) {
    auto renderer = gpu::WorldRenderer::create(g.device, kShotFormat);
    if (!renderer) return std::unexpected(std::move(renderer.error()));
    if (job.configure) job.configure(*renderer);
    auto pages = renderer->set_pages(g.device, g.queue, job.pages);
    if (!pages) return std::unexpected(std::move(pages.error()));
    world::FrameGeometry geometry;
    // The world fills only the height left by the split. At 640 by 480 with a split of 0.25 that
    // is 360 rows, so the aspect is 640 / 360, about 1.78. The floor of one row keeps the division
    // from zero when the split is 1 or the height is 0.
    const float aspect = static_cast<float>(g.width) /
                         std::max((1.0f - renderer->split) * static_cast<float>(g.height), 1.0f);
    job.build(geometry, aspect);
    if (job.line)
        if (const auto line = job.line(geometry)) say_line(frame, *line);
    auto uploaded = renderer->upload(g.device, g.queue, geometry);
    if (!uploaded) return std::unexpected(std::move(uploaded.error()));
    return job.render(*renderer, target);
}

// The overlay's whole canvas from the compositor. A GPU compose that fails sends the compositor
// to the CPU for good, which composes the frame again; a picture of a canvas never composed is
// never taken.
std::expected<void, Error> layer_pass(const ShotLayer& layer, const ShotGpuHandles& g, const gpu::TextureView& target,
                                      const ShotFrame& frame) {
    auto made = overlay::Overlay::create(g.device, kShotFormat);
    if (!made) return std::unexpected(std::move(made.error()));
    overlay::Overlay& o = *made;
    sprites::RetainedCompositor& compositor = *layer.compositor;
    // The canvas takes the compositor's size, not the picture's; target_rect fits it to the
    // picture when it is drawn.
    o.ensure_canvas(g.device, static_cast<std::uint32_t>(compositor.width()),
                    static_cast<std::uint32_t>(compositor.height()));
    // The hook gets an overlay that already has its canvas but no content yet, so what it changes
    // is in force for the first refresh.
    if (frame.overlay_hook) frame.overlay_hook(o);
    if (!o.refresh_whole(g.device, g.queue, compositor)) {
        compositor.set_gpu(false);
        compositor.compose(*layer.layer, *layer.bank, layer.backdrop);
        if (!o.refresh_whole(g.device, g.queue, compositor))
            return std::unexpected(Error("the 2D layer could not be composed for the shot"));
    }
    // Set after the hook, so a scaling chosen there is replaced by this one.
    o.scaling = static_cast<std::uint8_t>(shot_ui_scaling());
    o.draw(g.device, g.queue, target, o.target_rect(g.width, g.height));
    return {};
}

// The steps every shot shares, around its world pass (`world`, which draws or clears).
std::expected<void, Error> take_shot(
    const ShotFrame& frame, const std::optional<ShotLayer>& layer,
    const std::function<std::expected<void, Error>(const ShotGpuHandles&, const gpu::TextureView&)>& world) {
    // The second pair of parentheses calls the provider that headless_shot_gpu returns; it is used
    // only when the frame names no provider.
    auto context = frame.gpu ? frame.gpu() : headless_shot_gpu()();
    if (!context) return std::unexpected(Error(context.error()));
    const ShotGpuHandles g{(*context)->device, (*context)->queue, frame.width, frame.height};

    gpu::TextureDesc desc;
    desc.label = "shot";
    desc.width = frame.width;
    desc.height = frame.height;
    desc.format = kShotFormat;
    // Drawing needs the attachment usage, and the readback copies out of the same texture, which
    // needs copy_src.
    desc.usage = gpu::texture_usage::render_attachment | gpu::texture_usage::copy_src;
    auto target = g.device.create_texture(desc);
    if (!target) return std::unexpected(std::move(target.error()));
    const gpu::TextureView view = target->view();

    // The world goes first because the layer is drawn over whatever the target already holds.
    auto drawn = world(g, view);
    if (!drawn) return std::unexpected(std::move(drawn.error()));
    // All three are needed: the compositor supplies the canvas, and layer and bank feed the second
    // compose if the first refresh fails. With one missing, the layer is left out and the shot
    // still succeeds.
    if (layer && layer->compositor != nullptr && layer->layer != nullptr && layer->bank != nullptr) {
        auto two_d = layer_pass(*layer, g, view, frame);
        if (!two_d) return std::unexpected(std::move(two_d.error()));
    }
    ReadbackFrame picture;
    auto read = read_back_frame(picture, g.device, g.queue, *target);
    if (!read) return std::unexpected(std::move(read.error()));
    return write_ppm(frame.out, picture.width, picture.height, picture.pixels);
}

// Returns an optional only to fit WorldJob::line; it has a line for every geometry, such as "frame
// at engine index 120: 4500 triangles, 0 missing parts".
std::optional<std::string> frame_line(const ShotCamera& camera, const world::FrameGeometry& geometry) {
    return fmt::format("frame at engine index {}: {} triangles, {} missing parts\n", camera.engine_index,
                       world::triangle_count(geometry), geometry.missing);
}

// A scene at its camera, the renderer configured by `configure`; a clear without a scene.
std::expected<void, Error> shoot_scene(const ShotCamera& camera, bool track_lines,
                                       const std::function<void(gpu::WorldRenderer&)>& configure,
                                       const std::optional<ShotLayer>& layer, const ShotFrame& frame) {
    return take_shot(frame, layer, [&](const ShotGpuHandles& g, const gpu::TextureView& target) {
        // Leaves before a renderer is made, so a shot without a scene uploads no pages and prints
        // no line.
        if (camera.scene == nullptr) return clear_target(g.device, g.queue, target);
        const scene::Scene& scene = *camera.scene;
        // The callbacks below capture locals by reference. That holds because world_pass calls
        // them and returns before this lambda does; a job must not be kept for later.
        WorldJob job;
        job.configure = configure;
        job.pages = scene.models.pages;
        job.build = [&](world::FrameGeometry& geometry, float aspect) {
            // Visibility and the camera in render use the same index and t. If they differed, the
            // geometry would be chosen for another point than the one it is seen from.
            scene.update_visible(geometry, camera.engine_index, camera.t, track_lines, aspect);
        };
        job.line = [&](const world::FrameGeometry& geometry) { return frame_line(camera, geometry); };
        job.render = [&](gpu::WorldRenderer& r, const gpu::TextureView& view) {
            const scene::CameraPoint p = scene.camera_at(camera.engine_index, camera.t);
            const world::WorldCamera cam{{p.eye.x, p.eye.y, p.eye.z}, {p.target.x, p.target.y, p.target.z}};
            return r.render_split(g.device, g.queue, view, g.width, g.height, cam);
        };
        return world_pass(job, g, target, frame);
    });
}

}  // namespace

// Hands back a callable rather than a device, so the shared GPU is asked for only when a shot is
// taken.
ShotGpu headless_shot_gpu() {
    return [] { return window::shared_headless_gpu(); };
}

// Copies the picture options and leaves split and lines alone; callers that need those set them on
// the renderer themselves.
void apply_view_world(gpu::WorldRenderer& renderer, const view::ViewWorld& w) {
    renderer.msaa = w.msaa;
    renderer.anisotropic = w.anisotropic;
    renderer.texture_filtering = w.texture_filtering;
    renderer.ground_variation = w.ground_variation;
    renderer.ground_detiling = w.ground_detiling;
    renderer.fine_depth = w.fine_depth;
    renderer.fog_on = w.fog;
    renderer.lens = w.lens;
    renderer.distance_fade = w.distance_fade;
}

// The guard books the time until return under the Render phase, so a cleared shot is traced as
// rendering too.
std::expected<void, Error> clear_target(const gpu::Device& device, const gpu::Queue& queue,
                                        const gpu::TextureView& target) {
    const perf::PhaseGuard phase(perf::Phase::Render);
    return window::clear_to_black(device, queue, target, "clear");
}

std::expected<void, Error> shoot_route(const ShotCamera& camera, const entry::ViewOptions& options, float horizon,
                                       const std::optional<ShotLayer>& hud, const ShotFrame& frame) {
    const view::ViewWorld w = view::view_world(options.settings, options.fog);
    return shoot_scene(
        camera, false,
        [&](gpu::WorldRenderer& r) {
            apply_view_world(r, w);
            // Without a HUD the horizon is ignored and the renderer keeps the split it was created
            // with.
            if (options.hud) r.split = horizon;
        },
        hud, frame);
}

std::expected<void, Error> shoot_app_frame(const ShotCamera& camera, const std::optional<ShotLayer>& layer,
                                           const ShotFrame& frame) {
    // The empty configure leaves the renderer's own defaults in force.
    return shoot_scene(camera, false, {}, layer, frame);
}

std::expected<void, Error> shoot_app_canvas(const ShotPicture& picture, const overlay::TargetRect& rect,
                                            std::uint8_t sampling, const std::optional<ShotLayer>& layer,
                                            const ShotFrame& frame) {
    return take_shot(frame, layer, [&](const ShotGpuHandles& g, const gpu::TextureView& target) -> std::expected<void, Error> {
        // The rectangle need not cover the whole target, so what lies outside it must already be
        // black.
        auto cleared = clear_target(g.device, g.queue, target);
        if (!cleared) return cleared;
        // Four bytes per pixel: 320 by 240 needs 307200. The width is widened first so that the
        // product is not cut to 32 bits. An empty or short picture is no error: the target stays
        // black and the layer still goes on top.
        if (picture.width == 0 || picture.height == 0 ||
            picture.rgba.size() < std::size_t{picture.width} * picture.height * 4)
            return {};
        auto made = overlay::Overlay::create(g.device, kShotFormat);
        if (!made) return std::unexpected(std::move(made.error()));
        made->ensure_canvas(g.device, picture.width, picture.height);
        // Passes on exactly the bytes of the canvas, even when the buffer is longer.
        made->upload_canvas(g.queue, picture.rgba.first(std::size_t{picture.width} * picture.height * 4));
        // Sampling 0 gives plain bilinear with smooth scaling, 2 gives nearest, and other values
        // give smooth scaling without plain bilinear.
        made->plain_bilinear = sampling == 0;
        made->scaling = sampling == 2 ? overlay::scaling_nearest : overlay::scaling_smooth;
        made->draw(g.device, g.queue, target, rect);
        return {};
    });
}

std::expected<void, Error> shoot_drive_frame(const DriveFrameViews& views, const std::optional<ShotLayer>& layer,
                                             const ShotFrame& frame) {
    return shoot_scene(views.camera(), views.track_lines(), [&](gpu::WorldRenderer& r) { views.configure(r); }, layer,
                       frame);
}

std::expected<void, Error> shoot_result_replay(const ResultReplayViews& views, const std::optional<ShotLayer>& layer,
                                               const ShotFrame& frame) {
    return take_shot(frame, layer, [&](const ShotGpuHandles& g, const gpu::TextureView& target) {
        WorldJob job;
        job.configure = [&](gpu::WorldRenderer& r) { views.configure(r); };
        job.pages = views.pages();
        job.build = [&](world::FrameGeometry& geometry, float aspect) { views.build(geometry, aspect); };
        job.line = [](const world::FrameGeometry& geometry) -> std::optional<std::string> {
            return fmt::format("result replay: {} triangles, {} missing parts\n", world::triangle_count(geometry),
                               geometry.missing);
        };
        job.render = [&](gpu::WorldRenderer& r, const gpu::TextureView& view) -> std::expected<void, Error> {
            // Checked only at the render step, so build has run and the line has been printed even
            // when there is no replay to draw.
            if (!views.has_replay()) return clear_target(g.device, g.queue, view);
            // The views choose camera and view and call this back to draw. It refers to the
            // renderer and target of this call, so it must not outlive it.
            const screens::ResultViewDraw draw = [&](const world::WorldCamera& cam, const world::WorldView& v) {
                return r.render(g.device, g.queue, view, g.width, g.height, cam, v);
            };
            return views.render(draw, g.width, g.height);
        };
        return world_pass(job, g, target, frame);
    });
}

std::expected<void, Error> shoot_opening(const OpeningViews& views, const std::optional<ShotLayer>& layer,
                                         const ShotFrame& frame) {
    return take_shot(frame, layer, [&](const ShotGpuHandles& g, const gpu::TextureView& target) {
        // As with a missing scene, the clear comes before any renderer is made. This job also sets
        // no line, so an opening shot prints none.
        if (!views.shows_world()) return clear_target(g.device, g.queue, target);
        WorldJob job;
        job.configure = [&](gpu::WorldRenderer& r) { views.configure(r); };
        job.pages = views.pages();
        job.build = [&](world::FrameGeometry& geometry, float aspect) { views.build(geometry, aspect); };
        job.render = [&](gpu::WorldRenderer& r, const gpu::TextureView& view) {
            // Camera and view are asked for here, after build has run for the same frame.
            return r.render(g.device, g.queue, view, g.width, g.height, views.camera(), views.view(g.width, g.height));
        };
        return world_pass(job, g, target, frame);
    });
}

}  // namespace vantrel::shot
