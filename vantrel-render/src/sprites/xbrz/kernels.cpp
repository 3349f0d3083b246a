// The per-row kernels of the scaler: corner analysis and blending, for each pixel form.

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "sprites/xbrz/judges.hpp"
#include "vantrel/base/numeric.hpp"
#include "vantrel/xbrz/xbrz.hpp"

namespace vantrel::xbrz {
namespace {

// The published xBRZ defaults.
constexpr float dominant_direction_ratio = 3.6f;
// One of the two distances compared in blend_row must be at least 2.2 times the other before an
// edge leans: against a distance of 10, the other must reach 22.
constexpr float steep_direction_ratio = 2.2f;
// Weighs the pair that meets at the corner as much as the four outer pairs of the same direction
// together.
constexpr float centre_direction_bias = 4.0f;

// Neighbour reads clamp into the picture, so the border pixels repeat outward.
struct Clamp {
    // Both sizes must be at least 1: std::clamp with an upper bound of -1 has undefined behaviour.
    std::size_t w, h;
    std::size_t operator()(std::ptrdiff_t x, std::ptrdiff_t y) const {
        // With w = 4, column -2 reads column 0 and column 5 reads column 3.
        const auto cx = std::clamp<std::ptrdiff_t>(x, 0, static_cast<std::ptrdiff_t>(w) - 1);
        const auto cy = std::clamp<std::ptrdiff_t>(y, 0, static_cast<std::ptrdiff_t>(h) - 1);
        return static_cast<std::size_t>(cy) * w + static_cast<std::size_t>(cx);
    }
};

// Finds the blended corners on the line between pixel rows y - 1 and y, so y may run from 0 to h.
// It sums colour distances along both diagonals through a corner; the smaller sum tells which way
// the edge runs, and the pixels on the other diagonal are the ones to blend. A corner yields up to
// two records of pixel index, corner number and strength. Corner numbers are 0 top-left, 1
// top-right, 2 bottom-left and 3 bottom-right.
template <class Judge>
std::vector<CornerBlend> preprocess_row(const Judge& j, std::size_t w, std::size_t h,
                                        std::size_t y, bool equal_colour_skip) {
    std::vector<CornerBlend> out;
    // Must come before Clamp is used, which needs a non-empty picture.
    if (w == 0 || h == 0) return out;
    const Clamp at{w, h};
    const auto Y = static_cast<std::ptrdiff_t>(y);
    // The corner at column x lies between F G / J K:
    //        B C
    //      E F G H
    //      I J K L
    //        N O
    for (std::size_t x = 0; x <= w; ++x) {
        const auto X = static_cast<std::ptrdiff_t>(x);
        // The corner at x = w, like the one at x = 0, has one column outside the picture, which
        // clamps onto its inner neighbour.
        const std::size_t f = at(X - 1, Y - 1), g = at(X, Y - 1), jj = at(X - 1, Y), k = at(X, Y);
        // Two equal pairs side by side or stacked form a flat area or a straight edge, which needs
        // no smoothing. On the picture's border two of the pixels clamp to the same position, so
        // border corners leave here too.
        if ((j.same(f, g) && j.same(jj, k)) || (j.same(f, jj) && j.same(g, k))) continue;
        // All six pairs among the four pixels are tested, because nearness does not carry over: A
        // near B and B near C can still leave A and C 30 or more apart.
        if (equal_colour_skip && j.near(f, g) && j.near(f, jj) && j.near(f, k) && j.near(g, jj) &&
            j.near(g, k) && j.near(jj, k))
            continue;
        // The outer ring is read after the two early exits, so flat areas cost four lookups a
        // corner.
        const std::size_t b = at(X - 1, Y - 2), c = at(X, Y - 2), e = at(X - 2, Y - 1),
                          hh = at(X + 1, Y - 1), i = at(X - 2, Y), l = at(X + 1, Y),
                          n = at(X - 1, Y + 1), o = at(X, Y + 1);
        // Left to right, as written; the order of the additions must not change.
        const float jg = j.dist(i, f) + j.dist(f, c) + j.dist(n, k) + j.dist(k, hh) +
                         centre_direction_bias * j.dist(jj, g);
        // Example: K alone differs from its surroundings, by a distance D. Then jg = 2D (N to K
        // and K to H), fk = 4D (the weighted F to K), and the edge runs along J–G. Since 4D is not
        // above 3.6 × 2D, the blend is Normal, and K alone gets a record because F equals G.
        const float fk = j.dist(e, jj) + j.dist(jj, o) + j.dist(b, g) + j.dist(g, l) +
                         centre_direction_bias * j.dist(f, k);
        // A corner is emitted only for a pixel whose own coordinates lie inside the picture.
        const bool left_in = x >= 1, right_in = x < w, top_in = y >= 1, bottom_in = y < h;
        // Equal sums show no direction and emit nothing.
        if (jg < fk) {
            // With jg = 0 and fk above 0 the test holds, so a perfectly uniform diagonal is
            // Dominant.
            const BlendType t = fk > dominant_direction_ratio * jg ? BlendType::Dominant : BlendType::Normal;
            // A pixel equal to one of its two side neighbours at this corner continues into that
            // neighbour, so cutting its corner would notch a solid shape.
            if (!j.same(f, g) && !j.same(f, jj) && left_in && top_in)
                out.push_back({(y - 1) * w + (x - 1), 3, t});
            // K meets the corner with its top-left, hence number 0, while F meets it with its
            // bottom-right, number 3.
            if (!j.same(k, jj) && !j.same(k, g) && right_in && bottom_in)
                out.push_back({y * w + x, 0, t});
        } else if (fk < jg) {
            // The mirrored case: the edge runs along F–K, so J is cut at its top-right and G at
            // its bottom-left.
            const BlendType t = jg > dominant_direction_ratio * fk ? BlendType::Dominant : BlendType::Normal;
            if (!j.same(jj, f) && !j.same(jj, k) && left_in && bottom_in)
                out.push_back({y * w + (x - 1), 1, t});
            if (!j.same(g, f) && !j.same(g, k) && right_in && top_in)
                out.push_back({(y - 1) * w + x, 2, t});
        }
    }
    return out;
}

// Bytes of the corner-blend word that are BottomR, TopR and BottomL after k quarter turns.
constexpr std::size_t bottom_r[4] = {3, 2, 0, 1};
// Example for k = 1: the handled corner is the pixel's bottom-left (byte 2), and the turned
// top-right and bottom-left are its bottom-right (byte 3) and top-left (byte 0). These tables must
// agree with the turned offsets in blend_row and with rotate_quarter.
constexpr std::size_t top_r[4] = {1, 3, 2, 0};
constexpr std::size_t bottom_l[4] = {2, 0, 1, 3};

// Paints the f output rows of source row y. `value_of` gives a pixel's value in the tile,
// `mix` brings a neighbour's value into a tile cell by the coverage of the cell.
template <class T, class Judge, class ValueOf, class Mix>
std::vector<T> blend_row(const Judge& j, std::size_t w, std::size_t h,
                         std::span<const std::uint8_t> corners, const Scaler& scaler, std::size_t y,
                         const ValueOf& value_of, const Mix& mix) {
    // The result is row-major: with w = 3 and a factor of 4, row_len is 12 and out holds 48 cells.
    const std::size_t f = scaler.factor;
    const std::size_t row_len = w * f;
    std::vector<T> out(f * row_len);
    // One buffer serves the whole row and is refilled for each pixel that has a blended corner.
    std::vector<T> tile(f * f);
    const Clamp clamp{w, h};
    const auto Y = static_cast<std::ptrdiff_t>(y);
    for (std::size_t x = 0; x < w; ++x) {
        const std::size_t pos = y * w + x;
        // Four bytes per pixel, indexed by corner number, so corners must hold 4 × w × h bytes and
        // y must be below h.
        const std::uint8_t* word = corners.data() + 4 * pos;
        const T self = value_of(pos);
        if ((word[0] | word[1] | word[2] | word[3]) == 0) {
            // No blended corner: a plain block, without looking at the neighbours.
            for (std::size_t r = 0; r < f; ++r)
                for (std::size_t c = 0; c < f; ++c) out[r * row_len + x * f + c] = self;
            continue;
        }
        std::fill(tile.begin(), tile.end(), self);
        {
            const auto X = static_cast<std::ptrdiff_t>(x);
            // The corners are taken in the order bottom-right, bottom-left, top-left, top-right.
            // They mix into the same tile, so where shapes overlap a later corner works on the
            // result of an earlier one.
            for (unsigned k = 0; k < 4; ++k) {
                const auto bottom_right = static_cast<BlendType>(word[bottom_r[k]]);
                if (bottom_right == BlendType::None) continue;
                const auto top_right = static_cast<BlendType>(word[top_r[k]]);
                const auto bottom_left = static_cast<BlendType>(word[bottom_l[k]]);
                // Local offsets turned so that the handled corner is E's bottom-right.
                const auto at = [&](std::ptrdiff_t dx, std::ptrdiff_t dy) {
                    // For k = 1 the offset (1, 0) reads the pixel below and (0, 1) the pixel to
                    // the left, so the logic after it can be written for the bottom-right corner
                    // alone.
                    switch (k) {
                        case 0: return clamp(X + dx, Y + dy);
                        case 1: return clamp(X - dy, Y + dx);
                        case 2: return clamp(X - dx, Y - dy);
                        default: return clamp(X + dy, Y - dx);
                    }
                };
                //   A B C
                //   D E F
                //   G H I
                const std::size_t b = at(0, -1), c = at(1, -1), d = at(-1, 0), e = pos, ff = at(1, 0),
                                  g = at(-1, 1), hh = at(0, 1), i = at(1, 1);
                bool line_blend = true;
                // A Dominant corner skips these tests and gets a line shape.
                if (bottom_right != BlendType::Dominant) {
                    // No second blend in a neighbouring rotation (lone pixels), and no full
                    // blend of L shapes: blend the corner only.
                    if (top_right != BlendType::None && !j.near(e, g)) line_blend = false;
                    else if (bottom_left != BlendType::None && !j.near(e, c)) line_blend = false;
                    else if (!j.near(e, i) && j.near(g, hh) && j.near(hh, i) && j.near(i, ff) &&
                             j.near(ff, c))
                        line_blend = false;
                }
                // The corner takes the colour of whichever side neighbour is closer to the pixel's
                // own; on a tie the turned right one wins.
                const std::size_t px = j.dist(e, ff) <= j.dist(e, hh) ? ff : hh;
                BlendShape shape = BlendShape::Corner;
                if (line_blend) {
                    const float fg = j.dist(ff, g);
                    const float hc = j.dist(hh, c);
                    // With fg = 10 and hc = 25, 2.2 × 10 = 22 is within 25, so the edge leans
                    // shallow unless G equals E or D. If both distances are 0, both ratio tests
                    // hold and the combined shape becomes possible.
                    const bool shallow = steep_direction_ratio * fg <= hc && !j.same(e, g) && !j.same(d, g);
                    const bool steep = steep_direction_ratio * hc <= fg && !j.same(e, c) && !j.same(b, c);
                    shape = shallow && steep ? BlendShape::SteepAndShallow
                            : shallow        ? BlendShape::Shallow
                            : steep          ? BlendShape::Steep
                                             : BlendShape::Diagonal;
                }
                // Read from the source picture rather than from a finished tile, so the result
                // does not depend on the order in which pixels or rows are painted.
                const T colour = value_of(px);
                for (const CoverageCell& cell : scaler[shape]) {
                    // The coverage lists describe the bottom-right corner; turning the cell puts
                    // it at the corner being handled.
                    const TileCell t = rotate_quarter(cell, f, k);
                    mix(tile[t.row * f + t.column], colour, cell.coverage);
                }
            }
        }
        // The tile goes to columns x × f to x × f + f - 1 of the output rows.
        for (std::size_t r = 0; r < f; ++r)
            for (std::size_t c = 0; c < f; ++c) out[r * row_len + x * f + c] = tile[r * f + c];
    }
    return out;
}

RgbF to_float(Rgb p) {
    return {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
}

// Linear mix: a cell of 100 and a neighbour of 200 at coverage 0.25 give 125. The cells stay in
// float so that several corners can mix without rounding in between.
void mix_rgb(RgbF& cell, const RgbF& px, float a) {
    for (std::size_t ch = 0; ch < 3; ++ch) cell[ch] = cell[ch] + (px[ch] - cell[ch]) * a;
}

// Index cells take the neighbour's index where the shape covers more than half of them.
void pick_index(std::uint8_t& cell, const std::uint8_t& px, float a) {
    // A cell covered exactly half keeps its own index.
    if (a > 0.5f) cell = px;
}

}  // namespace

std::vector<CornerBlend> preprocess_rgb_rows(std::span<const Rgb> pixels, std::size_t w,
                                             std::size_t h, std::size_t y, bool equal_colour_skip) {
    return preprocess_row(RgbJudge{pixels}, w, h, y, equal_colour_skip);
}

// Distances must be the 256 × 256 table in the layout palette_distances builds, since IndexedJudge
// looks pairs up by index without computing colours.
std::vector<CornerBlend> preprocess_indexed_rows(std::span<const std::uint8_t> indices,
                                                 std::size_t w, std::size_t h, std::size_t y,
                                                 bool equal_colour_skip,
                                                 std::span<const float> distances) {
    return preprocess_row(IndexedJudge{indices, distances}, w, h, y, equal_colour_skip);
}

std::vector<RgbF> blend_rgb_rows(std::span<const Rgb> pixels, std::size_t w, std::size_t h,
                                 std::span<const std::uint8_t> corners, const Scaler& scaler,
                                 std::size_t y) {
    return blend_row<RgbF>(
        RgbJudge{pixels}, w, h, corners, scaler, y,
        [&](std::size_t p) { return to_float(pixels[p]); }, mix_rgb);
}

std::vector<std::uint8_t> blend_indexed_rows(std::span<const std::uint8_t> indices, std::size_t w,
                                             std::size_t h, std::span<const std::uint8_t> corners,
                                             const Scaler& scaler, std::span<const float> distances,
                                             std::size_t y) {
    return blend_row<std::uint8_t>(
        IndexedJudge{indices, distances}, w, h, corners, scaler, y,
        [&](std::size_t p) { return indices[p]; }, pick_index);
}

// Edges are judged by the colours while the tiles are filled with indices, so both spans must
// describe the same w × h picture, position by position.
std::vector<std::uint8_t> blend_indexed_by_colour_rows(std::span<const Rgb> colours,
                                                       std::span<const std::uint8_t> indices,
                                                       std::size_t w, std::size_t h,
                                                       std::span<const std::uint8_t> corners,
                                                       const Scaler& scaler, std::size_t y) {
    return blend_row<std::uint8_t>(
        RgbJudge{colours}, w, h, corners, scaler, y,
        [&](std::size_t p) { return indices[p]; }, pick_index);
}

// Turns a cell of an f × f tile clockwise by quarter turns. With f = 4 the bottom-right cell (row
// 3, column 3) goes to row 3, column 0 after one turn. Row and column must be below f, or the
// unsigned subtractions wrap.
TileCell rotate_quarter(const CoverageCell& cell, std::size_t f, unsigned turns) {
    const auto c = static_cast<std::size_t>(cell.column);
    const auto r = static_cast<std::size_t>(cell.row);
    switch (turns % 4) {
        case 0: return {r, c};
        case 1: return {c, f - 1 - r};
        case 2: return {f - 1 - r, f - 1 - c};
        default: return {f - 1 - c, r};
    }
}

// Belongs after the last blend, because rounding between blends would add up errors.
std::vector<Rgb> rgb_to_bytes(std::span<const RgbF> cells) {
    std::vector<Rgb> out(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i)
        for (std::size_t ch = 0; ch < 3; ++ch) out[i][ch] = saturate_round<std::uint8_t>(cells[i][ch]);
    return out;
}

}  // namespace vantrel::xbrz
