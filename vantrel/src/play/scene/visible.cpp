/*
 * Chooses what one frame shows from the camera at a track index and hands it to a VisibleSink.
 * select_visible clears the sink, then pushes the background in view coordinates, followed by
 * track pieces, the cue model, activated placements, traffic and, on request, the track lines.
 * Background corners pass through ScreenMap, while models go in as instances with a column-major
 * matrix. The traffic step reads nothing left behind by the others, so it can also run by itself
 * to add further poses to existing geometry.
 */
#include "vantrel/play/scene/visible.hpp"

#include <algorithm>
#include <cmath>

#include "vantrel/base/numeric.hpp"
#include "vantrel/formats/quads.hpp"
#include "vantrel/formats/placements.hpp"

namespace vantrel::scene {

namespace {

constexpr float kViewTop = 52.0f;
constexpr float kViewHeight = 348.0f;
constexpr float kViewCentreX = 248.0f;

// Maps view coordinates to the range -1 to 1. With o as half the width, x = 248 ± o lands on ±1; y
// runs downward from 52 to 400 and lands on 1 to -1, so y = 226 gives 0. An o of zero would divide
// by zero.
struct ScreenMap {
    float o = 1;
    std::array<float, 2> operator()(float x, float y) const {
        return {(x - kViewCentreX) / o, 1.0f - 2.0f * (y - kViewTop) / kViewHeight};
    }
    world::Corners quad(const QuadPoints& p) const {
        world::Corners c{};
        for (std::size_t i = 0; i < 4; ++i) c[i] = (*this)(p[i][0], p[i][1]);
        return c;
    }
};

// Each group of four is a column: the three axes with 0 below them, then the translation with 1.
world::Mat4 affine_matrix(const Affine3& a) {
    return {a.x_axis.x, a.x_axis.y, a.x_axis.z, 0, a.y_axis.x, a.y_axis.y, a.y_axis.z, 0,
            a.z_axis.x, a.z_axis.y, a.z_axis.z, 0, a.translation.x, a.translation.y, a.translation.z, 1};
}

// Row-major 3 × 4 (the traffic's) into column-major 4 × 4.
world::Mat4 traffic_matrix(const engine::TrafficFrame& f) {
    return {f[0], f[4], f[8], 0, f[1], f[5], f[9], 0, f[2], f[6], f[10], 0, f[3], f[7], f[11], 1};
}

// Keeps the bit pattern, so a depth of -1 becomes 65535.
std::uint16_t depth_of(std::int16_t d) { return static_cast<std::uint16_t>(d); }

// The picture of a sprite object: the page texels of its model's first part, turned by the
// sprite's orientation, as a horizon band takes them; none for a model that is missing, has no
// part or no rectangle of the pages held.
struct SpriteBand {
    std::size_t page = 0;
    BandTexture texture;
};
std::optional<SpriteBand> sprite_band(const world::WorldAssets& models, const SceneSprite& sprite) {
    const auto quad = world::model_quad(models, sprite.model);
    if (!quad || quad->page >= models.pages.size()) return std::nullopt;
    const PixelRect& rect = quad->rect;
    CornerBlock block{};
    // CornerBlock holds 16-bit values, so the rectangle's corners are wrapped to that width before
    // they are turned.
    for (std::size_t i = 0; i < 4; ++i)
        block[i] = {wrap_to<std::int16_t>(rect.corners[i].x), wrap_to<std::int16_t>(rect.corners[i].y)};
    // Just the low byte of the word carries the orientation; the full word goes on to
    // BillboardObject later.
    block = orient_quad(block, static_cast<std::uint8_t>(sprite.word & 0xFF));
    SpriteBand band;
    band.page = static_cast<std::size_t>(quad->page);
    for (std::size_t i = 0; i < 4; ++i) {
        // Flattens the corners into x, y pairs: corner 2 fills slots 4 and 5.
        band.texture.corners[2 * i] = block[i].x;
        band.texture.corners[2 * i + 1] = block[i].y;
    }
    band.texture.page = static_cast<std::uint16_t>(rect.page_row);
    return band;
}

// Texture coordinates in page texels, as the quads give them, over the page's size.
world::Corners page_uvs(const QuadPoints& uv, const world::PageImage& page) {
    // A page without width or height divides by 1, which keeps infinities and NaNs out of the
    // coordinates.
    const float w = page.width == 0 ? 1.0f : static_cast<float>(page.width);
    const float h = page.height == 0 ? 1.0f : static_cast<float>(page.height);
    world::Corners out{};
    for (std::size_t i = 0; i < 4; ++i) out[i] = {uv[i][0] / w, uv[i][1] / h};
    return out;
}

// A band's texture pairs are page texels / 256.
world::Corners band_uvs(const QuadPoints& uv, const world::PageImage& page) {
    QuadPoints texels{};
    // Undoes the division first, then page_uvs applies the real page size: 0.5 becomes texel 128,
    // which is 0.25 on a page 512 wide.
    for (std::size_t i = 0; i < 4; ++i) texels[i] = {uv[i][0] * 256.0f, uv[i][1] * 256.0f};
    return page_uvs(texels, page);
}

}  // namespace

// Packs the colour codes of four corners into one word: info0 in bits 0 to 15, info1 in 16 to 31,
// info2 from 32 up. The casts to 16 bits keep a negative value's sign bits from spilling into the
// other corners. quad_colours relies on this layout.
std::uint64_t colour_word(const QuadRecord& r) {
    return std::uint64_t{static_cast<std::uint16_t>(r.info0)} | std::uint64_t{static_cast<std::uint16_t>(r.info1)} << 16 |
           std::uint64_t{r.info2} << 32;
}

// A code with the top bit set holds three 4-bit channels: 0x8F00 is full red. A high byte of 3
// indexes the ramp, so 0x0310 takes entry 16. Other codes stay mid grey. The power of 2.2 then
// turns the display value into a linear one, about 0.218 for the grey.
world::Rgba corner_colour(std::uint16_t code, const ColourTable& ramp) {
    float r = 0.5f, g = 0.5f, b = 0.5f;
    if (code & 0x8000) {
        r = static_cast<float>((code >> 8) & 0xF) / 15.0f;
        g = static_cast<float>((code >> 4) & 0xF) / 15.0f;
        b = static_cast<float>(code & 0xF) / 15.0f;
    } else if ((code >> 8) == 3) {
        const Rgb e = ramp[code & 0xFF];
        r = static_cast<float>(e.r) / 255.0f;
        g = static_cast<float>(e.g) / 255.0f;
        b = static_cast<float>(e.b) / 255.0f;
    }
    return {std::pow(r, 2.2f), std::pow(g, 2.2f), std::pow(b, 2.2f), 1.0f};
}

// Corner i sits in bits 16·i to 16·i + 15; the cast drops the corners above it.
world::QuadColours quad_colours(std::uint64_t word, const ColourTable& ramp) {
    world::QuadColours c{};
    for (std::size_t i = 0; i < 4; ++i) c[i] = corner_colour(static_cast<std::uint16_t>(word >> (16 * i)), ramp);
    return c;
}

// Rebuilds the sink's content from nothing on each call. The colour tables decide whether there is
// a background at all; the track pieces, placements and traffic after it do not depend on them.
void select_visible(const Scene& scene, VisibleSink& sink, std::uint64_t track_index, float t, bool track_lines,
                    float width_factor) {
    sink.clear(scene.models);
    // A setting past the end of the table takes its last entry instead of reading beyond it.
    const std::size_t distance_index = std::min<std::size_t>(scene.draw_distance, kDrawDistances.size() - 1);
    const float distance = static_cast<float>(kDrawDistances[distance_index]);
    // Setting 0 means no far limit here, although the table has an entry 0, which the track pieces
    // may still use.
    sink.set_far(scene.draw_distance != 0 ? std::optional<float>(distance) : std::nullopt);

    const CameraPoint cam = scene.camera_at(track_index, t);
    const TrackPose camera{cam.eye, cam.target};
    const ScenerySample animation =
        sample_scenery(scene.route, scene.tables, static_cast<std::uint32_t>(scene.scene_set), scene.route_index,
                       static_cast<std::int32_t>(static_cast<std::uint32_t>(track_index)));

    // The colour entry for a scene set is one further on: scene set 0 reads entry 1. If the chosen
    // colour set has no such entry, the whole background is left out, sprites and panel included.
    const std::uint64_t k = scene.scene_set + 1;
    const auto& sets = scene.tables.colour_sets;
    // The table must hold at least one set, because size() - 1 wraps round on an empty one and the
    // clamp would no longer limit anything.
    const std::size_t set = std::min<std::size_t>(scene.colour_set, sets.size() - 1);
    if (k < sets[set].size()) {
        ColourTable ramp = colour_ramp_table(sets[set][k]);
        // Blending needs entry k in the source set too; without it the scene's own ramp is used
        // unblended.
        if (scene.blend && k < sets[std::min<std::size_t>(scene.blend->source_set, sets.size() - 1)].size()) {
            const auto& source = sets[std::min<std::size_t>(scene.blend->source_set, sets.size() - 1)];
            ramp = blend_colour_sets(colour_ramp_table(source[k]), ramp, scene.blend->weight);
        }
        // Half the view's width, growing with width_factor. At a factor of 1 it is about 161.8, so
        // the background spans roughly x = 86.2 to 409.8.
        const float o = width_factor * kViewHeight / 2.1505375f;
        const float left = kViewCentreX - o, right = kViewCentreX + o;
        const ScreenMap map{o};

        if (animation.sky) {
            const QuadRecord& sky = scene.tables.backdrops[0];
            ScreenQuad q = texture_quad(sky.corners, left, right);
            // Since y grows downward, the smallest y is the top edge. The corners on it are moved
            // to the top of the view, so that the sky leaves no gap there. The exact comparison
            // works because top is a copy of one of these values.
            float top = q.corners[0][1];
            for (const auto& c : q.corners) top = std::min(top, c[1]);
            for (auto& c : q.corners)
                if (c[1] == top) c[1] = kViewTop;
            sink.push_background(map.quad(q.corners), quad_colours(colour_word(sky), ramp), 32766);
        }
        if (const auto* quad = std::get_if<QuadRecord>(&animation.overlay)) {
            const ScreenQuad q = texture_quad(quad->corners, left, right);
            sink.push_background(map.quad(q.corners), quad_colours(colour_word(*quad), ramp), 32765);
        } else if (const auto* board = std::get_if<DistantBillboard>(&animation.overlay)) {
            const auto* model = world::find_model(scene.models, board->model);
            // front() below needs a model with at least one part, so an empty one is skipped like
            // a missing one.
            if (model != nullptr && !model->empty()) {
                if (const auto entry = world::model_entry(scene.models, model->front().rect);
                    entry && entry->page < scene.models.pages.size()) {
                    const auto& page = scene.models.pages[entry->page];
                    for (const TexturedQuad& tq : billboard_quad(scene.tables, animation.overlay,
                                                                 static_cast<std::int16_t>(entry->page), left, right))
                        sink.push_textured_background(entry->page, map.quad(tq.corners), page_uvs(tq.uv, page),
                                                      depth_of(tq.depth));
                }
            }
        }

        const PoseFrame frame = segment_frame(camera);
        const float l = world::fixed_half_tangent(450);
        // These follow from the constants above: 226 is 52 + 348 / 2, and 174 is 348 / 2. A change
        // to kViewTop or kViewHeight has to be carried over here by hand.
        const ViewRect view{.centre_x = kViewCentreX,
                            .centre_y = 226.0f,
                            .half_width = o,
                            .half_height = 174.0f,
                            .scale_x = kViewCentreX / (1.42f * l * o),
                            .scale_y = 1.0f / l};
        // Hides just these sprites; sky, overlay and panel are still drawn.
        if (!scene.hide_sprites)
            for (const std::uint64_t index : animation.billboards) {
                // Indices come from the sampled cues and may lie beyond the sprite table; those
                // are passed over.
                if (index >= scene.tables.sprites.size()) continue;
                const SceneSprite& sprite = scene.tables.sprites[index];
                const auto band = sprite_band(scene.models, sprite);
                if (!band) continue;
                const auto& page = scene.models.pages[band->page];
                const BillboardObject object{sprite.height, sprite.width, sprite.repeats, sprite.anchor, sprite.word};
                for (const BandRecord& r : billboard_view_frame(object, band->texture, frame, view, true))
                    sink.push_textured_background(band->page, map.quad(r.corners), band_uvs(r.uv, page), r.depth);
            }
        // The panel takes its shape from the projection but its colours from backdrop 2, as the
        // sky takes its own from backdrop 0. No projected quad means no panel.
        if (animation.panel) {
            if (const auto quad = project_quad(scene.tables, *animation.panel, frame, view, true))
                sink.push_background(map.quad(quad->corners), quad_colours(colour_word(scene.tables.backdrops[2]), ramp),
                                     depth_of(quad->depth));
        }
    }

    sink.set_origin({cam.eye.x, cam.eye.y, cam.eye.z});

    // Placements along the track.
    const bool with_distance = scene.draw_distance != 0 || scene.early_activation;
    // With draw distance 0 and early_activation on, the pieces use entry 0 of the table. With both
    // off, the view below gets a distance of 0 and extended is false.
    const float piece_distance = static_cast<float>(kDrawDistances[scene.draw_distance != 0 ? distance_index : 0]);
    const PieceView pieces_view{.extended = with_distance,
                                .draw_distance = with_distance ? piece_distance : 0.0f,
                                .single_only = scene.max_lod,
                                .rescale = scene.even_track_width,
                                .phase_from_run = scene.stable_track_variants};
    // The piece tables hold five scenery variants; a scene set past them has no pieces (the
    // collection would stop the program).
    if (!scene.route.segments.empty() && scene.scene_set < kSceneVariants) {
        const std::vector<PieceInstance> pieces =
            scene.cab_tangent ? collect_visible_pieces_behind(scene.route, scene.tables, scene.scene_set, track_index,
                                                              camera, 16, pieces_view)
                              : collect_visible_pieces(scene.route, scene.tables, scene.scene_set, track_index, camera,
                                                       pieces_view);
        // The last argument is true for run pieces alone; other kinds pass false.
        for (const PieceInstance& p : pieces)
            sink.add_instance(scene.models, p.model, affine_matrix(p.transform), p.kind == kPieceRun);
    }

    // The model that the scenery cues stand ahead of the camera on marked stretches.
    if (animation.ahead)
        sink.add_instance(scene.models, animation.ahead->model, affine_matrix(animation.ahead->transform), false);

    // The placements switched on by the activation runs.
    for (const ActivationRun& run : scene.runs) {
        // The end is exclusive: a run from 10 to 20 holds for 10 to 19, so two runs that meet at
        // 20 do not both apply there.
        if (!(run.start <= track_index && track_index < run.end)) continue;
        // Must come before placement_instance, which is given this number.
        if (run.placement >= scene.route.placements.size()) continue;
        PlacementInstance inst = placement_instance(scene.route, scene.tables, scene.route_index,
                                                    static_cast<std::int64_t>(track_index), run.placement);
        // The hidden stretch of model 4911 holds only under the scene's one context word.
        if (inst.state == kPlacementHidden && scene.context_word == 1) continue;
        // An animation of at most five frames serves as a list of model variants: variant 2 of
        // four frames replaces the id with frames[2]. With only two frames, or with more than
        // five, the placement keeps its own model.
        std::uint32_t id = inst.model;
        if (const Animation* part = find_animation(scene.tables, id);
            part != nullptr && part->frames.size() <= 5 && scene.variant < part->frames.size())
            id = part->frames[scene.variant];
        const Affine3 a{inst.x_axis, inst.y_axis, inst.z_axis, inst.translation};
        sink.add_instance(scene.models, id, affine_matrix(a), true);
    }

    // The scene's own traffic; select_traffic takes the list as a parameter so that other poses
    // can go the same way.
    select_traffic(scene, sink, track_index, t, scene.traffic);

    // One line strip for each segment, the first red and the rest orange. Heights are stored in
    // 1/4096 units, so 8192 is drawn at 2.0, while x and z are used as they are.
    if (track_lines) {
        std::vector<std::array<float, 3>> points;
        for (std::size_t s = 0; s < scene.route.segments.size(); ++s) {
            points.clear();
            for (const TrackPoint& p : scene.route.segment_points(s))
                points.push_back({p.x, static_cast<float>(p.height) * (1.0f / 4096.0f), p.z});
            sink.push_lines(points, s == 0 ? world::Rgba{1.0f, 0.1f, 0.1f, 1.0f} : world::Rgba{1.0f, 0.6f, 0.1f, 1.0f});
        }
    }
}

// Places each pose relative to the camera, lets that offset choose a level of detail, and adds the
// model for it. It does not clear the sink, so its instances join whatever is already there.
void select_traffic(const Scene& scene, VisibleSink& sink, std::uint64_t track_index, float t,
                    const std::vector<engine::TrafficPose>& traffic) {
    const CameraPoint cam = scene.camera_at(track_index, t);
    const TrackPose camera{cam.eye, cam.target};
    for (const engine::TrafficPose& pose : traffic) {
        // With far_traffic on and a traffic_distance of 100, an along of -60 is raised to -15
        // before the lookup, while -120 stays as it is. Just the lookup sees the raised value; the
        // model is still drawn at its real place.
        auto offset = engine::track_relative_offset(camera, engine::frame_position(pose.frame));
        // Far traffic is looked up at the far edge of what the level table accepts.
        if (scene.far_traffic && offset.along >= -scene.traffic_distance) offset.along = std::max(offset.along, -15.0);
        // No level means that the vehicle is not drawn. max_lod replaces the level after this
        // test, so it changes the detail but not which vehicles appear.
        const auto level = engine::traffic_lod(offset.lateral, offset.along);
        if (!level) continue;
        const engine::TrafficModelVariant model = engine::traffic_model_variant(pose, scene.max_lod ? 0 : *level);
        sink.add_instance(scene.models, static_cast<std::uint32_t>(model.id), traffic_matrix(model.transform), false);
        // A pose with tag 1 shows the same model a second time, at its extra frame.
        if (pose.tag == 1)
            sink.add_instance(scene.models, static_cast<std::uint32_t>(model.id), traffic_matrix(pose.extra), false);
    }
}

// Replaces the previous frame's content, since select_visible starts by clearing the sink.
void Scene::update_visible(world::FrameGeometry& geometry, std::uint64_t track_index, float t, bool track_lines,
                           float width_factor) const {
    GeometrySink sink(geometry);
    select_visible(*this, sink, track_index, t, track_lines, width_factor);
}

// Adds to the geometry without the clearing step, so it belongs after update_visible; the other
// way round its instances would be cleared away.
void add_traffic_instances(const Scene& scene, world::FrameGeometry& geometry, std::uint64_t track_index, float t,
                           const std::vector<engine::TrafficPose>& traffic) {
    GeometrySink sink(geometry);
    select_traffic(scene, sink, track_index, t, traffic);
}

}  // namespace vantrel::scene
