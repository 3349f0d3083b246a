// The special views of a run's own modes, read from the run each frame: the stop view, the
// bonus world and the opening through the opening's world view, the ending's letterbox bands
// and the opening's frame border.

#include <variant>

#include "vantrel/play/ending_sequence.hpp"
#include "vantrel/play/opening.hpp"
#include "vantrel/play/run.hpp"

namespace vantrel::play {

namespace {

world::Vec3 world_point(const std::array<float, 3>& p) { return {p[0], p[1], p[2]}; }

// Flattens either kind of opening view into one SpecialView. Only a projected view carries a rect;
// for a camera view the rect keeps its default value.
SpecialView special_view_of(const OpeningWorldView& view) {
    SpecialView out;
    if (const auto* c = std::get_if<CameraView>(&view)) {
        out.kind = SpecialView::Kind::Camera;
        out.fov_tenths = c->fov;
        out.full_screen = c->full_screen;
        out.camera = {world_point(c->eye), world_point(c->target)};
        return out;
    }
    // std::get throws on any alternative but ProjectedView, so another kind of view would need its
    // own branch above this line.
    const auto& p = std::get<ProjectedView>(view);
    out.kind = SpecialView::Kind::Projected;
    out.fov_tenths = p.fov;
    out.full_screen = p.full_screen;
    out.camera = {world_point(p.eye), world_point(p.target)};
    out.rect = p.rect;
    return out;
}

// Keeps a reference to the run, not a copy, so each query sees the run's current state and the Run
// must outlive this object.
class RunModeViews final : public RunSpecialViews {
public:
    explicit RunModeViews(const Run& run) : run_(run) {}

    bool opening_active() const override { return run_.opening.has_value(); }
    bool intro_active() const override { return run_.intro.has_value(); }
    bool ending_active() const override { return run_.ending.has_value(); }
    bool full_ending() const override { return run_.ending && run_.ending->kind == 1; }
    std::optional<std::uint8_t> opening_scene() const override {
        if (!run_.opening) return std::nullopt;
        // Clamped before narrowing: scene 300 becomes 255, where a bare cast would give 44.
        return static_cast<std::uint8_t>(std::min<std::uint64_t>(run_.opening->scene, 255));
    }

    SpecialView draw_world(const engine::Drive& drive, world::FrameGeometry& geometry, effects::EffectLists& effects,
                           float aspect, float alpha) override {
        // The empty statics stand in while the run has no stage data or scene, so the references
        // bound here and in the sink stay valid.
        static const StopViewTables kNoFormations;
        const StopViewTables& stop = run_.stage_data ? run_.stage_data->stages.stop_view : kNoFormations;
        static const world::WorldAssets kNoModels;
        FrameGeometrySink sink(geometry, run_.scene ? run_.scene->models : kNoModels);
        const OpeningState* opening = run_.opening ? &*run_.opening : nullptr;
        const auto view = opening_draw_world(drive, opening, stop, sink, effects, aspect, alpha);
        if (!view) return {};
        return special_view_of(*view);
    }

    void push_ending_bands(effects::EffectLists& effects, float) const override {
        // The qualifier is needed: an unqualified call would find this member, whose parameters
        // differ, and would not compile.
        play::push_ending_bands(run_.ending, effects);
    }
    void push_frame_border(effects::EffectLists& effects, float aspect) const override {
        push_frame_border_quads(run_.opening ? &*run_.opening : nullptr, effects, aspect);
    }

private:
    const Run& run_;
};

}  // namespace

std::unique_ptr<RunSpecialViews> run_mode_views(const Run& run) { return std::make_unique<RunModeViews>(run); }

}  // namespace vantrel::play
