// A picture of a run at the tick it stands at: the special scenes through the opening shot, no
// world or the station-result world through the result shot, the cab world with its effect
// quads through the drive shot, and on request the world alone and the layer's dump beside it.

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "vantrel/play/run.hpp"
#include "vantrel/play/run_graphics_gpu.hpp"
#include "vantrel/modes/shot/layer_dump.hpp"
#include "vantrel/modes/shot/shots.hpp"

namespace vantrel::play {

namespace {

// The cab world as the frame renders it, at the last tick's position and without blending.
class CabViews final : public shot::DriveFrameViews {
public:
    CabViews(const Run& run, float band, effects::EffectLists effects, bool fog)
        : run_(run), band_(band), effects_(std::move(effects)), fog_(fog) {}
    shot::ShotCamera camera() const override {
        if (!run_.scene || !run_.drive) return {};
        return {&*run_.scene, run_.drive->pos.engine_index, run_.drive->pos.t};
    }
    bool track_lines() const override { return false; }
    void configure(gpu::WorldRenderer& r) const override {
        configure_run_world(r, run_.setup, run_.scene ? &*run_.scene : nullptr);
        r.lens.fov_tenths = run_.cab_fov;
        r.split = band_;
        r.fog_on = fog_;
        r.effects = effects_;
    }

private:
    const Run& run_;
    float band_;
    effects::EffectLists effects_;
    bool fog_;
};

// No world, or the station result's replay in the 4:3 part of the canvas: the scene's pages
// over a cleared target.
class StillViews final : public shot::ResultReplayViews {
public:
    StillViews(const Run& run, const world::ViewportRect& rect) : run_(run), rect_(rect) {}
    std::span<const world::PageImage> pages() const override {
        if (!run_.scene) return {};
        return run_.scene->models.pages;
    }
    void configure(gpu::WorldRenderer& r) const override {
        configure_run_world(r, run_.setup, run_.scene ? &*run_.scene : nullptr);
        r.fog_on = false;
    }
    bool has_replay() const override { return replay() != nullptr; }
    void build(world::FrameGeometry& geometry, float) const override {
        if (const screens::ResultReplay* r = replay()) build_result_scene(*r, geometry, run_.scene->models, 1.0f);
    }
    std::expected<void, Error> render(const screens::ResultViewDraw& draw, std::uint32_t, std::uint32_t) const override {
        const screens::ResultReplay* r = replay();
        if (!r) return {};
        return render_result_scene(*r, draw, rect_, run_.setup.levels().square_pixels, 1.0f);
    }

private:
    const screens::ResultReplay* replay() const {
        if (!run_.scene || !run_.result_view || run_.world_view != world_view::station_result) return nullptr;
        return &*run_.result_view;
    }
    const Run& run_;
    world::ViewportRect rect_;
};

// The opening, the bonus world or the stop view at the shot's size, as the frame asks the
// special views for them (at the last tick, without blending). A moment they leave to the cab
// world (the opening's scene 4) is the layer over a cleared target.
class SpecialShotViews final : public shot::OpeningViews {
public:
    SpecialShotViews(const Run& run, std::uint32_t width, std::uint32_t height, float band)
        : run_(run), aspect_(static_cast<float>(width) / static_cast<float>(std::max(height, 1u))), band_(band) {
        if (!run_.special_views || !run_.drive) return;
        world::FrameGeometry scratch;
        view_ = run_.special_views->draw_world(*run_.drive, scratch, effects_, aspect_, 1.0f);
    }
    bool shows_world() const override { return view_.kind != SpecialView::Kind::None; }
    std::span<const world::PageImage> pages() const override {
        if (!run_.scene) return {};
        return run_.scene->models.pages;
    }
    void configure(gpu::WorldRenderer& r) const override {
        configure_run_world(r, run_.setup, run_.scene ? &*run_.scene : nullptr);
        r.lens.fov_tenths = view_.fov_tenths;
        r.split = split();
        r.fog_on = false;
        r.effects = effects_;
    }
    void build(world::FrameGeometry& geometry, float) const override {
        effects::EffectLists unused;
        run_.special_views->draw_world(*run_.drive, geometry, unused, aspect_, 1.0f);
    }
    world::WorldCamera camera() const override { return view_.camera; }
    world::WorldView view(std::uint32_t width, std::uint32_t height) const override {
        const bool square = run_.setup.levels().square_pixels;
        if (view_.kind == SpecialView::Kind::Projected)
            return projected_view(view_.rect, width, height, view_.fov_tenths, square);
        world::Lens lens;
        lens.fov_tenths = view_.fov_tenths;
        lens.x_stretch = square ? 1.0f : 1.0790828f;
        lens.far = run_.scene ? draw_distance(run_.scene->draw_distance) : 32.0f;
        return world::split_view(width, height, split(), lens);
    }

private:
    // A projected view draws into its own rectangle; a camera view below the band unless it
    // fills the frame.
    float split() const { return view_.full_screen || view_.kind == SpecialView::Kind::Projected ? 0.0f : band_; }

    const Run& run_;
    float aspect_;
    float band_;
    SpecialView view_;
    effects::EffectLists effects_;
};

}  // namespace

namespace {

std::expected<std::vector<std::filesystem::path>, Error> wrote(std::expected<void, Error> written,
                                                               std::vector<std::filesystem::path> files) {
    if (!written) return std::unexpected(std::move(written.error()));
    return files;
}

}  // namespace

std::expected<std::vector<std::filesystem::path>, Error> Run::write_shot(const std::filesystem::path& path,
                                                                         const RunShotGpu& gpu) {
    const auto [width, height] = std::pair{setup.output_size.width, setup.output_size.height};
    shot::ShotFrame frame;
    frame.width = width;
    frame.height = height;
    frame.out = path;
    if (gpu) frame.gpu = gpu;
    sprites::SpriteLayer& layer = resources->layer;
    std::optional<shot::ShotLayer> two_d;
    if (compositor)
        two_d = shot::ShotLayer{&*compositor, &layer, &resources->bank, 0};

    // 1. The special scenes.
    const world::ViewportRect fit = fit_canvas(width, height, layer.scale, layer.wide,
                                               setup.settings.ui_scaling == UiScaling::Integer);
    const float shot_band = top_band(fit, height);
    const bool bonus = drive && drive->mode.has_value();
    const bool stop = drive && drive->rules.stop_record() != nullptr;
    if (bonus || opening.has_value() || stop)
        return wrote(shot::shoot_opening(SpecialShotViews(*this, width, height, shot_band), two_d, frame), {path});

    // 2-3. No world or the station-result world.
    if (world_view != world_view::cab)
        return wrote(shot::shoot_result_replay(StillViews(*this, four_by_three(fit)), two_d, frame), {path});

    // 4. The cab world.
    const float aspect = world_aspect(width, height, shot_band);
    effects::EffectLists effects;
    push_cab_effects(effects, aspect, 1.0f, std::nullopt);
    const CabViews views(*this, shot_band, std::move(effects), world_fog());

    // 5. The world alone and the layer's dump instead of the frame: the two files the sprite
    // upscaler recomposes; the world first, so a failed picture leaves no dump without it.
    if (shot_layer_wanted(std::getenv("VANTREL_SHOT_LAYER"))) {
        shot::ShotFrame world_only = frame;
        world_only.out = shot_side_path(path, "world.ppm");
        if (auto w = shot::shoot_drive_frame(views, std::nullopt, world_only); !w) return std::unexpected(std::move(w.error()));
        const std::filesystem::path dump = shot_side_path(path, "layer.txt");
        return wrote(shot::write_layer_dump(layer, dump), {world_only.out, dump});
    }
    // 6. The frame.
    return wrote(shot::shoot_drive_frame(views, two_d, frame), {path});
}

}  // namespace vantrel::play
