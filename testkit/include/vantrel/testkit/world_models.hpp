#pragma once
// Small texture pages and models for the world-pass tests and benchmarks. Positions and
// texture values are raw 8.8 fixed point, as the parts files hold them (256 = one unit, one
// whole texture rectangle).

#include <cstdint>
#include <vector>

#include "vantrel/formats/parts.hpp"
#include "vantrel/formats/texture_rom.hpp"

namespace vantrel::testkit {

inline std::uint16_t rgb565(unsigned r5, unsigned g6, unsigned b5) {
    return static_cast<std::uint16_t>(r5 << 11 | g6 << 5 | b5);
}

inline TexPage solid_page(std::uint16_t width, std::uint16_t height, std::uint16_t texel) {
    return {std::vector<std::uint16_t>(std::size_t{width} * height, texel), width, height};
}

// Alternating texels (a checker of one-texel cells): every step inside is as large as the
// step across the seam, so the page repeats seamlessly both ways.
inline TexPage checker_page(std::uint16_t width, std::uint16_t height, std::uint16_t a,
                            std::uint16_t b) {
    TexPage p{std::vector<std::uint16_t>(std::size_t{width} * height), width, height};
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x) p.texels[y * width + x] = (x + y) % 2 ? b : a;
    return p;
}

// Red rising from 0 to 31 along x, the same on every row: seamless along v only.
inline TexPage gradient_page(std::uint16_t width, std::uint16_t height) {
    TexPage p{std::vector<std::uint16_t>(std::size_t{width} * height), width, height};
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x)
            p.texels[y * width + x] =
                rgb565(static_cast<unsigned>(x * 31 / (width > 1 ? width - 1 : 1)), 0, 1);
    return p;
}

// A horizontal quad at height y over [x0, x1] × [z0, z1], facing up, with texture values
// from (0, 0) to (s_span, t_span).
inline Part flat_quad(std::int16_t rect, std::int16_t x0, std::int16_t x1, std::int16_t y,
                      std::int16_t z0, std::int16_t z1, std::int16_t s_span = 256,
                      std::int16_t t_span = 256) {
    Part p;
    p.rect = rect;
    p.vertices = {{x0, y, z0, 0, 0}, {x1, y, z0, s_span, 0}, {x1, y, z1, s_span, t_span},
                  {x0, y, z1, 0, t_span}};
    p.indices = {0, 2, 1, 0, 3, 2};
    return p;
}

// A vertical quad in the plane z = z over [x0, x1] × [y0, y1].
inline Part wall_quad(std::int16_t rect, std::int16_t x0, std::int16_t x1, std::int16_t y0,
                      std::int16_t y1, std::int16_t z) {
    Part p;
    p.rect = rect;
    p.vertices = {{x0, y0, z, 0, 256}, {x1, y0, z, 256, 256}, {x1, y1, z, 256, 0},
                  {x0, y1, z, 0, 0}};
    p.indices = {0, 1, 2, 0, 2, 3};
    return p;
}

// An upright model: a floor at y = 0, a roof `lift` above it (raw units) that is flat too,
// and four walls two units high around them.
inline std::vector<Part> upright_box(std::int16_t rect, std::int16_t lift) {
    return {flat_quad(rect, -256, 256, 0, -256, 256),
            flat_quad(rect, -256, 256, lift, -256, 256),
            wall_quad(rect, -256, 256, 0, 512, -256),
            wall_quad(rect, -256, 256, 0, 512, 256),
            [&] {
                Part p = wall_quad(rect, -256, 256, 0, 512, 0);
                for (auto& v : p.vertices) {  // the plane x = −256
                    v.z = v.x;
                    v.x = -256;
                }
                return p;
            }(),
            [&] {
                Part p = wall_quad(rect, -256, 256, 0, 512, 0);
                for (auto& v : p.vertices) {  // the plane x = 256
                    v.z = v.x;
                    v.x = 256;
                }
                return p;
            }()};
}

}  // namespace vantrel::testkit
