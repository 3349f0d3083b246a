#pragma once
// The world geometry of one frame, built on the processor: model instances transformed into
// world space (in double, relative to an origin near the camera) and sorted into one batch per
// texture page, coloured and textured backgrounds at the source game's depths, and track lines.
//
// Each frame: clear against the scene's assets, set far and origin, add backgrounds, instances
// and lines, upload. The storage of every list is kept from frame to frame.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vantrel/world/assets.hpp"
#include "vantrel/world/ground.hpp"
#include "vantrel/world/vertices.hpp"
#include "vantrel/world/view.hpp"

namespace vantrel::world {

struct PageBatch {
    std::vector<Vertex> vertices;
    std::vector<std::uint32_t> indices;  // triangle list into this batch's vertices
};

// The stored reversed depth of the source game's 16-bit z (b = z / 32768). With a far plane
// other than 32, a z inside the source game's view (b ≤ 1) is moved to keep its eye distance
// before the extended far plane; a z beyond it keeps 1 − b.
float background_depth(std::uint16_t z, std::optional<float> far);

class FrameGeometry {
public:
    std::vector<PageBatch> batches;               // index = page index
    std::vector<ColourVertex> backgrounds;        // triangle list
    std::vector<std::vector<TexVertex>> textured_backgrounds;  // one list per page
    std::vector<ColourVertex> lines;              // line list
    std::vector<ground::Point> scratch;           // reused between instances
    std::optional<float> far;                     // the far plane when beyond 32 units
    std::uint64_t missing = 0;                    // instances of unknown model ids
    std::uint32_t instances = 0;                  // instances added this frame
    std::array<float, 3> origin{};                // what positions are relative to

    // Starts a frame: one empty batch and textured-background list per page of the assets;
    // origin and far stay.
    void clear(const WorldAssets& assets);

    // Six vertices, corners 0, 1, 2, 0, 2, 3.
    void push_background(const Corners& corners, const QuadColours& colours, std::uint16_t z);
    // Into the page's list; a page past the lists is dropped.
    void push_textured_background(std::size_t page, const Corners& corners, const Corners& uvs,
                                  std::uint16_t z);
    // A polyline as a line list, relative to the origin; fewer than two points add nothing.
    void push_lines(std::span<const std::array<float, 3>> points, const Rgba& colour);

    // One instance of model `id` under the column-major `transform` (model to world). With
    // `classify`, flat parts that lie on the ground are marked for the shader. False (and
    // counted in `missing`) for an unknown id. Parts whose texture is unknown, or whose page
    // lies past the batches, are skipped; the instance still counts.
    bool add_instance(const WorldAssets& assets, std::uint32_t id, const Mat4& transform,
                      bool classify);
    bool add_instance_plain(const WorldAssets& assets, std::uint32_t id, const Mat4& transform) {
        return add_instance(assets, id, transform, false);
    }
    bool add_instance_measured(const WorldAssets& assets, std::uint32_t id, const Mat4& transform) {
        return add_instance(assets, id, transform, true);
    }
};

// Σ over the batches of (index count / 3).
std::uint64_t triangle_count(const FrameGeometry& geometry);

// The slope statistics of the ground test, under the name the frame geometry uses.
using ground::edge_length_sum;
using ground::SlopeStats;
using ground::SURFACE_GROUND;
using ground::SURFACE_TILE_U;
using ground::SURFACE_TILE_V;

}  // namespace vantrel::world
