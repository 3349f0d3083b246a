// A picture of a run at the tick it stands at: the special scenes through the opening shot, no
// world or the station-result world through the result shot, the cab world with its effect
// quads through the drive shot, and on request the world alone and the layer's dump beside it.

#include <cstdlib>
#include <iostream>

#include "vantrel/play/run.hpp"
#include "vantrel/play/run_graphics_gpu.hpp"
#include "vantrel/shot/layer_dump.hpp"
#include "vantrel/shot/shots.hpp"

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

// No world (or a station-result view not built): the scene's pages over a cleared target.
class StillViews final : public shot::ResultReplayViews {
public:
    explicit StillViews(const Run& run) : run_(run) {}
    std::span<const world::PageImage> pages() const override {
        if (!run_.scene) return {};
        return run_.scene->models.pages;
    }
    void configure(gpu::WorldRenderer& r) const override {
        configure_run_world(r, run_.setup, run_.scene ? &*run_.scene : nullptr);
        r.fog_on = false;
    }
    bool has_replay() const override { return false; }
    void build(world::FrameGeometry&, float) const override {}
    std::expected<void, Error> render(const screens::ResultViewDraw&, std::uint32_t, std::uint32_t) const override {
        return {};
    }

private:
    const Run& run_;
};

// A special scene whose mode has no views plugged in: the 2D layer over a cleared target.
class NoOpeningViews final : public shot::OpeningViews {
public:
    bool shows_world() const override { return false; }
    std::span<const world::PageImage> pages() const override { return {}; }
    void configure(gpu::WorldRenderer&) const override {}
    void build(world::FrameGeometry&, float) const override {}
    world::WorldCamera camera() const override { return {}; }
    world::WorldView view(std::uint32_t, std::uint32_t) const override { return {}; }
};

}  // namespace

std::expected<void, Error> Run::write_shot(const std::filesystem::path& path, const RunShotGpu& gpu) {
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
    const bool bonus = drive && drive->mode.has_value();
    const bool opening = special_views && special_views->opening_active();
    const bool stop = drive && drive->rules.stop_record() != nullptr;
    if (bonus || opening || stop) {
        if (const shot::OpeningViews* views = special_views ? special_views->opening_shot() : nullptr)
            return shot::shoot_opening(*views, two_d, frame);
        return shot::shoot_opening(NoOpeningViews{}, two_d, frame);
    }

    // 2-3. The fitted canvas; no world or the station-result world.
    const world::ViewportRect fit = fit_canvas(width, height, layer.scale, layer.wide,
                                               setup.settings.ui_scaling == UiScaling::Integer);
    if (world_view != world_view::cab) return shot::shoot_result_replay(StillViews(*this), two_d, frame);

    // 4. The cab world.
    const float shot_band = top_band(fit, height);
    const float aspect = world_aspect(width, height, shot_band);
    effects::EffectLists effects;
    push_cab_effects(effects, aspect, 1.0f, std::nullopt);
    const CabViews views(*this, shot_band, std::move(effects), world_fog());

    // 5. The world alone and the layer's dump.
    if (shot_layer_wanted(std::getenv("VANTREL_SHOT_LAYER"))) {
        shot::ShotFrame world_only = frame;
        world_only.out = shot_side_path(path, "world.ppm");
        if (auto w = shot::shoot_drive_frame(views, std::nullopt, world_only); !w) return w;
        if (auto d = shot::write_layer_dump(layer, shot_side_path(path, "layer.txt")); !d) return d;
    }
    // 6. The frame.
    return shot::shoot_drive_frame(views, two_d, frame);
}

}  // namespace vantrel::play
