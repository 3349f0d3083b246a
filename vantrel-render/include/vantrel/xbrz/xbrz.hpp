#pragma once
// The xBRZ pixel-art scaler for integer factors of 2 and more.
//
// Two passes over a picture: the corner analysis looks at every corner between four source
// pixels for an edge through it and records a blend type per pixel corner; the blend pass then
// paints each pixel's f × f block, corner by corner, with one of five shapes that follow the
// edge. The shapes are not drawn per factor: the coverage of each shape over each output cell
// is measured once per factor by supersampling and kept in a process-wide cache, so every
// factor runs through the same code.
//
// Three drivers: RGB pictures; palette-index art judged through a 256 × 256 table of palette
// colour distances; and palette-index art judged on a separate RGB copy of the same picture
// (one colour per pixel, so one index may stand for different colours). The index drivers
// give every output cell either its own pixel's index or a neighbour's, never a new one.
//
// Both passes run their rows on par::map_range; the result does not depend on the number of
// threads. A pixel count that does not match width × height stops the program.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace vantrel::xbrz {

using Rgb = std::array<std::uint8_t, 3>;
using RgbF = std::array<float, 3>;

enum class BlendType : std::uint8_t { None = 0, Normal = 1, Dominant = 2 };

// Also the order of the coverage lists.
enum class BlendShape : std::uint8_t { Corner, Diagonal, Shallow, Steep, SteepAndShallow };
inline constexpr std::size_t shape_count = 5;

// One result of the corner analysis. Corners: 0 top-left, 1 top-right, 2 bottom-left,
// 3 bottom-right (the byte of the pixel's corner-blend word).
struct CornerBlend {
    std::uint64_t pixel;  // y × w + x
    std::uint64_t corner;
    BlendType type;
    bool operator==(const CornerBlend&) const = default;
};

// One output cell of a pixel's f × f block that a shape placed at the bottom-right corner
// reaches, with the share of the cell it covers (above 0).
struct CoverageCell {
    std::int32_t column;
    std::int32_t row;
    float coverage;
    bool operator==(const CoverageCell&) const = default;
};
using CoverageList = std::vector<CoverageCell>;

// The five sparse coverage lists of one factor, in BlendShape order. Immutable once built.
struct Scaler {
    std::size_t factor = 0;
    std::array<CoverageList, shape_count> patterns;
    const CoverageList& operator[](BlendShape s) const { return patterns[static_cast<std::size_t>(s)]; }
};

// --- colour distance -------------------------------------------------------------------

// The BT.709 YCbCr difference with luma weight 1, in single precision.
float colour_distance(Rgb p, Rgb q);

// Entry 256 × i + j: the distance of palette colours i and j (palette: 768 bytes, red, green,
// blue per index). Symmetric, 0 on the diagonal.
std::vector<float> palette_distances(std::span<const std::uint8_t, 768> palette);

// --- kernels -----------------------------------------------------------------------------

// Corner analysis of corner row y (0 … h): the corners between rows y − 1 and y. With the
// equal-colour skip on, a corner whose four pixels are all near each other does not blend.
std::vector<CornerBlend> preprocess_rgb_rows(std::span<const Rgb> pixels, std::size_t w,
                                             std::size_t h, std::size_t y, bool equal_colour_skip);
std::vector<CornerBlend> preprocess_indexed_rows(std::span<const std::uint8_t> indices,
                                                 std::size_t w, std::size_t h, std::size_t y,
                                                 bool equal_colour_skip,
                                                 std::span<const float> distances);

// The f output rows of source row y, w × f cells each. `corners` holds 4 bytes per source
// pixel (the corner-blend words, BlendType values).
std::vector<RgbF> blend_rgb_rows(std::span<const Rgb> pixels, std::size_t w, std::size_t h,
                                 std::span<const std::uint8_t> corners, const Scaler& scaler,
                                 std::size_t y);
std::vector<std::uint8_t> blend_indexed_rows(std::span<const std::uint8_t> indices, std::size_t w,
                                             std::size_t h, std::span<const std::uint8_t> corners,
                                             const Scaler& scaler, std::span<const float> distances,
                                             std::size_t y);
// Index output, every decision taken on the RGB copy.
std::vector<std::uint8_t> blend_indexed_by_colour_rows(std::span<const Rgb> colours,
                                                       std::span<const std::uint8_t> indices,
                                                       std::size_t w, std::size_t h,
                                                       std::span<const std::uint8_t> corners,
                                                       const Scaler& scaler, std::size_t y);

// Dense f × f coverage tables (row-major) of the five shapes, in BlendShape order.
std::array<std::vector<float>, shape_count> coverage_tables(std::size_t f);
// The cells of a dense table with coverage above 0, in row-major order.
CoverageList sparse_coverage(std::span<const float> table, std::size_t f);
// The same two steps under the names the drivers use for them: the dense weights of the five
// blend patterns, and their sparse lists.
inline std::array<std::vector<float>, shape_count> pattern_weights(std::size_t f) {
    return coverage_tables(f);
}
std::array<CoverageList, shape_count> sparse_patterns(
    const std::array<std::vector<float>, shape_count>& tables, std::size_t f);

// The tile cell (row, column) that cell (column c, row r) of a bottom-right shape lands on when
// the shape is turned by `turns` quarter turns to handle the bottom-left (1), top-left (2) or
// top-right (3) corner.
struct TileCell {
    std::size_t row;
    std::size_t column;
};
TileCell rotate_quarter(const CoverageCell& cell, std::size_t f, unsigned turns);

// Rounds each channel half away from zero and clamps it to 0..255.
std::vector<Rgb> rgb_to_bytes(std::span<const RgbF> cells);

// The shared scaler of factor f, built once per process under the cache lock.
std::shared_ptr<const Scaler> scaler_for(std::size_t f);
inline std::shared_ptr<const Scaler> scale(std::size_t f) { return scaler_for(f); }

// --- drivers -----------------------------------------------------------------------------

// (w × f) × (h × f) pixels; a copy of the source when w or h is 0 or f ≤ 1.
std::vector<Rgb> scale_rgb(std::span<const Rgb> pixels, std::size_t w, std::size_t h, std::size_t f);
std::vector<std::uint8_t> scale_indexed(std::span<const std::uint8_t> indices, std::size_t w,
                                        std::size_t h, std::size_t f,
                                        std::span<const float> distances);
std::vector<std::uint8_t> scale_indexed_by_colour(std::span<const Rgb> colours,
                                                  std::span<const std::uint8_t> indices,
                                                  std::size_t w, std::size_t h, std::size_t f);

}  // namespace vantrel::xbrz
