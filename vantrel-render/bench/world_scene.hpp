/*
 * Builds the input of the world benchmarks in two steps: bench_assets makes the pages, texture
 * rectangles and models, and fill turns them into one frame's geometry. Both must agree on model
 * slots 1 to 4, which fill picks by number. Nothing is random, so equal instance counts ask for
 * the same scene in each run.
 */
#pragma once
// The synthetic scene of the world benchmarks: three texture pages, a walled box, a sloped
// terrain tile and a single quad, a few thousand instances of them over a grid with turns,
// the backgrounds and a track line.

#include <array>
#include <cstdint>

#include "vantrel/testkit/world_models.hpp"
#include "vantrel/world/geometry.hpp"

namespace vantrel::world::bench {

// A 6 × 6 grid of quads over [−3, 3]², gently sloped, on texture `rect`.
inline Part terrain(std::int16_t rect) {
    Part p;
    p.rect = rect;
    // Positions use 256 steps per unit, so the edges lie at ±768; the height i * j * 4 rises from
    // 0 along two edges to 144 at the far corner.
    for (int j = 0; j <= 6; ++j)
        for (int i = 0; i <= 6; ++i)
            p.vertices.push_back({static_cast<std::int16_t>((i - 3) * 256),
                                  static_cast<std::int16_t>(i * j * 4),
                                  static_cast<std::int16_t>((j - 3) * 256),
                                  static_cast<std::int16_t>(i * 256), static_cast<std::int16_t>(j * 256)});
    for (std::uint16_t j = 0; j < 6; ++j)
        for (std::uint16_t i = 0; i < 6; ++i) {
            // Rows hold 7 vertices, so b is the vertex one row after a. For i = 2, j = 1: a = 9, b
            // = 16, giving triangles 9, 16, 10 and 10, 16, 17. The last quad ends at index 48, the
            // last of 49 vertices.
            const auto a = static_cast<std::uint16_t>(j * 7 + i);
            const auto b = static_cast<std::uint16_t>(a + 7);
            p.indices.insert(p.indices.end(), {a, b, static_cast<std::uint16_t>(a + 1),
                                               static_cast<std::uint16_t>(a + 1), b,
                                               static_cast<std::uint16_t>(b + 1)});
        }
    return p;
}

inline WorldAssets bench_assets() {
    WorldAssets a;
    TexRom rom;
    rom.pages = {testkit::checker_page(256, 256, 0xFFFF, 0x1234), testkit::gradient_page(256, 256),
                 testkit::solid_page(128, 128, 0x7BEF)};
    for (std::uint16_t id = 0; id < 12; ++id)
        rom.rects.push_back({id, static_cast<std::uint16_t>(id % 3), static_cast<std::uint8_t>(id * 16), 0, 63, 127});
    store_scene_pages(a, rom);
    prepare_models_parallel(a);
    a.models[1] = testkit::upright_box(1, 13);
    a.models[2] = {terrain(2), terrain(3)};
    a.models[3] = {testkit::flat_quad(4, -256, 256, 0, -256, 256)};
    a.models[4] = testkit::upright_box(5, 0);
    return a;
}

inline void fill(FrameGeometry& g, const WorldAssets& assets, std::int64_t instances, bool measured) {
    const Corners corners = {{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}};
    const QuadColours colours = {{{0.5f, 0.6f, 0.9f, 1}, {0.5f, 0.6f, 0.9f, 1}, {0.8f, 0.8f, 0.8f, 1},
                                  {0.8f, 0.8f, 0.8f, 1}}};
    std::array<std::array<float, 3>, 64> track{};
    for (std::size_t i = 0; i < track.size(); ++i) track[i] = {0.0f, 0.0f, 1000.0f + static_cast<float>(i)};
    // Distance and origin are set before anything is added; the origin is the grid's first cell.
    g.far = 64.0f;
    g.origin = {500.0f, 0.0f, 1000.0f};
    g.clear(assets);
    g.push_background(corners, colours, 30000);
    g.push_textured_background(2, corners, corners, 32000);
    // For i = 72: column 8 and row 1 give x = 524, z = 1003, with model 1 and a turn of 0.5. As 64
    // is a multiple of 4, a column keeps one model in all rows, while the turn varies.
    for (std::int64_t i = 0; i < instances; ++i) {
        const float x = 500.0f + static_cast<float>(i % 64) * 3.0f;
        const float z = 1000.0f + static_cast<float>(i / 64) * 3.0f;
        g.add_instance(assets, static_cast<std::uint32_t>(1 + i % 4),
                                instance_matrix_yaw(0.25f * static_cast<float>(i % 7), x, 0.0f, z), measured);
    }
    g.push_lines(track, {1, 1, 1, 1});
}


}  // namespace vantrel::world::bench
