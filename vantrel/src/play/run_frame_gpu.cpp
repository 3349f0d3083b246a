// The drawing half of a run's frame, for the builds with a GPU layer: the world of the moment
// (the cab world with its effect quads, a special view, the station-result world or nothing)
// rendered under the 2D layer and presented.

#include <algorithm>

#include "vantrel/perf/frame_trace.hpp"
#include "vantrel/play/run.hpp"
#include "vantrel/play/run_graphics_gpu.hpp"
#include "vantrel/window/graphics.hpp"

namespace vantrel::play {

namespace {

world::Vec3 to_world(const Vec3& v) { return {v.x, v.y, v.z}; }

// The cab camera at a track position, the eye `eye_drop` and the target `target_drop` below
// their usual heights.
world::WorldCamera cab_camera(const scene::Scene& scene, const TrackPos& at, float eye_drop, float target_drop) {
    // Both poses are taken at the same track point. The eye uses the pose's own position, raised
    // by the scene's eye height, while the target uses its `ahead` point with height zero as the
    // base, so a positive drop lowers either end.
    const TrackPose eye = track_point_at(scene.route, at.engine_index, at.t, scene.eye_height - eye_drop);
    const TrackPose target = track_point_at(scene.route, at.engine_index, at.t, -target_drop);
    return {to_world(eye.position), to_world(target.ahead)};
}

}  // namespace

// An empty result stands for a run without a window, which has no refresh rate to ask for.
std::optional<std::uint32_t> window_refresh(const RunGraphics& graphics) {
    if (!graphics.window) return std::nullopt;
    return graphics.window->window()->refresh_millihertz();
}

void apply_window_title(RunGraphics& graphics, const std::string& text) {
    if (graphics.window) window::apply_debug_title(*graphics.window->window(), text);
}

void resize_window(RunGraphics& graphics, std::uint32_t width, std::uint32_t height) {
    if (graphics.window) graphics.window->resize(width, height);
}

void apply_run_view(RunGraphics& graphics, const RunSetup& setup, const scene::Scene* scene) {
    configure_run_world(graphics.world, setup, scene);
}

// Copies the switches and the scene's draw distance into a renderer that outlives the call. The
// field of view and the split set here are starting values: draw_window_frame and the cab shot put
// the run's own over them. With a null scene the far plane and the distance fade keep what they
// had.
void configure_run_world(gpu::WorldRenderer& w, const RunSetup& setup, const scene::Scene* scene) {
    const SwitchSet& sw = setup.levels();
    w.texture_filtering = sw.texture_filtering;
    w.msaa = sw.msaa;
    w.anisotropic = sw.anisotropic;
    w.ground_variation = sw.ground_variation;
    w.ground_detiling = sw.ground_detiling;
    w.fine_depth = sw.fine_depth;
    w.fog_on = sw.fog;
    w.lens.fov_tenths = 450;
    w.lens.x_stretch = sw.square_pixels ? 1.0f : 1.0790828f;
    w.split = 0.13f;
    if (!scene) return;
    w.lens.far = draw_distance(scene->draw_distance);
    // The fade has to be cleared explicitly, because the renderer would otherwise carry an earlier
    // scene's fade into one that has none.
    if (scene->distance_fade) w.distance_fade = distance_fade(w.lens.far);
    else w.distance_fade.reset();
}

// Builds the geometry, camera and effects first, then asks the surface for a frame and draws into
// it. False means that nothing was presented, for want of a window or of a frame, and is not an
// error; an error comes from the upload or the world's render.
std::expected<bool, Error> draw_window_frame(Run& run, std::string_view screen) {
    RunGraphics& g = *run.resources->graphics;
    if (!g.window) return false;
    window::Graphics& win = *g.window;
    const auto [width, height] = graphics_size(g);
    gpu::WorldRenderer& world = g.world;
    const SwitchSet& sw = run.setup.levels();

    // 12-14. The world of the moment.
    const bool began = perf::begin(perf::Phase::Build3d);
    // A height of zero counts as one, so the division stays finite.
    const float aspect = static_cast<float>(width) / static_cast<float>(std::max(height, 1u));
    world::WorldCamera camera;
    if (run.scene) camera = cab_camera(*run.scene, run.frame_position, 0.0f, 0.0f);
    SpecialView special;
    // A special view gets the geometry and the effect lists to work on. The cases for special
    // views below leave those lists as this call left them; the case without one clears them
    // itself.
    if (run.special_views && run.drive)
        special = run.special_views->draw_world(*run.drive, run.geometry, world.effects, aspect, run.frame_alpha);
    std::optional<world::WorldView> projection;
    switch (special.kind) {
    case SpecialView::Kind::None: {
        const bool narrow = run.special_views && run.special_views->opening_scene() == std::optional<std::uint8_t>(4);
        world.lens.fov_tenths = narrow ? std::uint16_t{300} : run.cab_fov;
        world.split = run.band;
        // With no cab world to show, the geometry is either rebuilt from the result view or
        // emptied. Skipping that would upload and draw the previous frame's geometry again.
        if (run.world_view != world_view::cab || !run.scene) {
            // No world, or the station result's replay.
            if (run.result_view && run.scene)
                build_result_scene(*run.result_view, run.geometry, run.scene->models, run.frame_alpha);
            else run.geometry = world::FrameGeometry{};
            world.effects.clear();
            world.fog_on = false;
            break;
        }
        // The world is culled for the aspect of the area under the band, while the effects further
        // down take the whole window's aspect as well.
        const float wa = world_aspect(width, height, run.band);
        run.scene->update_visible(run.geometry, run.frame_position.engine_index, run.frame_position.t, false, wa);
        const float d = run.weather ? run.weather->shake : 0.0f;
        const bool full_ending = run.special_views && run.special_views->ending_active() && run.special_views->full_ending();
        // Shake moves the target twice as far as the eye, and a full ending lowers both further. A
        // shake of 0.01 during a full ending drops the eye by 0.05 and the target by 0.08.
        camera = cab_camera(*run.scene, run.frame_position, d + (full_ending ? 0.04f : 0.0f),
                            2.0f * d + (full_ending ? 0.06f : 0.0f));
        // Effects are pushed onto lists that persist in the renderer, so last frame's quads must
        // go first.
        world.effects.clear();
        run.push_cab_effects(world.effects, wa, run.needle_alpha, aspect);
        world.fog_on = run.world_fog();
        break;
    }
    case SpecialView::Kind::Camera:
        world.lens.fov_tenths = special.fov_tenths;
        world.split = special.full_screen ? 0.0f : run.band;
        camera = special.camera;
        world.fog_on = false;
        break;
    case SpecialView::Kind::Projected:
        world.lens.fov_tenths = special.fov_tenths;
        world.split = special.full_screen ? 0.0f : run.band;
        camera = special.camera;
        // Setting the projection is what later selects a plain render with this view instead of
        // the split render; the camera still supplies the position.
        projection = projected_view(special.rect, width, height, special.fov_tenths, sw.square_pixels);
        world.fog_on = false;
        break;
    }
    perf::end(began);

    // 15. The frame, when the surface gives one.
    auto frame = win.acquire();
    // The surface may have no frame to give. The geometry built above stays in the run, and the
    // next call updates or replaces it.
    if (!frame) return false;
    const gpu::TextureView view = win.target_view(*frame);
    // The surface keeps the extent the system allows (a window of no size keeps its last one):
    // the passes are as large as the picture they draw into.
    const std::uint32_t target_w = frame->texture().width(), target_h = frame->texture().height();
    // All three ways of drawing below use the geometry uploaded here. If the upload fails they are
    // skipped, and its error leaves through the same check as a render error.
    auto drawn = world.upload(g.device, g.queue, run.geometry);
    if (drawn) {
        if (run.result_view && run.world_view == world_view::station_result && special.kind == SpecialView::Kind::None) {
            const world::ViewportRect fit = fit_canvas(target_w, target_h, run.resources->layer.scale,
                                                       run.resources->layer.wide,
                                                       run.setup.settings.ui_scaling == UiScaling::Integer);
            // The result scene chooses its own cameras and views and calls back here for each
            // picture, so its renders land in the same target at the same size.
            const screens::ResultViewDraw draw = [&](const world::WorldCamera& cam, const world::WorldView& v) {
                return world.render(g.device, g.queue, view, target_w, target_h, cam, v);
            };
            drawn = render_result_scene(*run.result_view, draw, four_by_three(fit), sw.square_pixels, run.frame_alpha);
        } else if (projection) {
            drawn = world.render(g.device, g.queue, view, target_w, target_h, camera, *projection);
        } else {
            drawn = world.render_split(g.device, g.queue, view, target_w, target_h, camera);
        }
    }
    if (!drawn) return std::unexpected(std::move(drawn.error()));

    // 16. The 2D layer over it.
    std::uint64_t canvas_w = 0, canvas_h = 0;
    // Without a compositor the world is presented alone, and the frame trace is given a canvas of
    // 0 by 0.
    if (run.compositor) {
        overlay::Overlay& o = win.overlay();
        canvas_w = run.compositor->width();
        canvas_h = run.compositor->height();
        // The canvas is fitted to the compositor's size before its pixels are refreshed, and the
        // overlay is drawn after the world so that it lies on top.
        o.ensure_canvas(g.device, static_cast<std::uint32_t>(canvas_w), static_cast<std::uint32_t>(canvas_h));
        o.refresh(g.device, g.queue, *run.compositor);
        o.scaling = static_cast<std::uint8_t>(run.setup.settings.ui_scaling);
        o.draw(g.device, g.queue, view, o.target_rect(target_w, target_h));
    }
    // The frame is given up here, so all drawing into its view has to be finished by this point.
    win.present(std::move(*frame));
    perf::end_frame(screen, canvas_w, canvas_h);
    return true;
}

}  // namespace vantrel::play
