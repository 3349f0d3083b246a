// Colour distance, the palette distance table and the per-factor coverage lists.

#include <cmath>
#include <map>
#include <mutex>

#include "vantrel/xbrz/xbrz.hpp"

namespace vantrel::xbrz {
namespace {

// The BT.709 luma weights and the single-precision values of 0.5 / (1 − 0.0722) and
// 0.5 / (1 − 0.2126).
constexpr float luma_r = 0.2126f, luma_g = 0.7152f, luma_b = 0.0722f;
constexpr float scale_cb = 0.53890926f, scale_cr = 0.63500124f;

// Each sample sits 1/1024 of a step beyond the centre of its square of the 64 × 64 grid,
// so that no sample lands exactly on a shape's boundary.
constexpr int samples = 64;
constexpr float sample_shift = 0.5f + 1.0f / 1024.0f;

// Tells whether a point of the unit tile, u to the right and v downward, lies in the part that
// takes the neighbour's colour. The shapes are drawn for the bottom-right corner; rotate_quarter
// serves the other three.
bool inside(BlendShape shape, float u, float v) {
    switch (shape) {
        case BlendShape::Corner: {
            // The area outside a circle of radius 0.5 around the tile's centre: (0.9, 0.9) gives
            // 0.16 + 0.16 = 0.32, above 0.25, so it is inside.
            const float du = u - 0.5f, dv = v - 0.5f;
            return u > 0.5f && v > 0.5f && du * du + dv * dv > 0.25f;
        }
        case BlendShape::Diagonal: return u + v > 1.5f;
        // The boundary runs from the bottom-left of the tile to the middle of its right side;
        // Steep is the same shape with u and v exchanged.
        case BlendShape::Shallow: return v + u / 2.0f > 1.0f;
        case BlendShape::Steep: return u + v / 2.0f > 1.0f;
        case BlendShape::SteepAndShallow:
            return inside(BlendShape::Shallow, u, v) || inside(BlendShape::Steep, u, v);
    }
    return false;
}

}  // namespace

float colour_distance(Rgb p, Rgb q) {
    // Subtracted as int, so that differences keep their sign.
    const float dr = static_cast<float>(int{p[0]} - int{q[0]});
    const float dg = static_cast<float>(int{p[1]} - int{q[1]});
    const float db = static_cast<float>(int{p[2]} - int{q[2]});
    // The luma weights sum to 1, so two greys 10 steps apart have y = 10, chroma terms of about 0
    // and a distance of about 10.
    const float y = luma_r * dr + luma_g * dg + luma_b * db;
    const float cb = (db - y) * scale_cb;
    const float cr = (dr - y) * scale_cr;
    return std::sqrt(y * y + cb * cb + cr * cr);
}

std::vector<float> palette_distances(std::span<const std::uint8_t, 768> palette) {
    std::vector<float> table(65536, 0.0f);
    const auto colour = [&](std::size_t i) {
        return Rgb{palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]};
    };
    // The distance is symmetric, so each pair is computed once and stored at both positions; the
    // diagonal keeps its initial 0.
    for (std::size_t i = 0; i < 255; ++i)
        for (std::size_t j = i + 1; j < 256; ++j) {
            const float d = colour_distance(colour(i), colour(j));
            table[256 * i + j] = d;
            table[256 * j + i] = d;
        }
    return table;
}

// Measures, for each shape, how much of each cell of an f × f tile it covers, by testing 64 × 64
// points per cell. The tables are row-major and stand in the numeric order of BlendShape.
std::array<std::vector<float>, shape_count> coverage_tables(std::size_t f) {
    std::array<std::vector<float>, shape_count> tables;
    const auto ff = static_cast<float>(f);
    std::vector<float> offsets(samples);
    for (int s = 0; s < samples; ++s)
        offsets[static_cast<std::size_t>(s)] = (static_cast<float>(s) + sample_shift) / static_cast<float>(samples);
    for (std::size_t s = 0; s < shape_count; ++s) {
        const auto shape = static_cast<BlendShape>(s);
        tables[s].resize(f * f);
        for (std::size_t k = 0; k < f * f; ++k) {
            const auto c = static_cast<float>(k % f), r = static_cast<float>(k / f);
            int hits = 0;
            for (const float ot : offsets) {
                // Sample positions are divided by f to bring them into the unit tile that inside
                // expects.
                const float v = (r + ot) / ff;
                for (const float os : offsets)
                    if (inside(shape, (c + os) / ff, v)) ++hits;
            }
            // 1024 hits of 4096 give a coverage of 0.25.
            tables[s][k] = static_cast<float>(hits) / static_cast<float>(samples * samples);
        }
    }
    return tables;
}

// Keeps the covered cells alone, so that blending skips the rest of the tile. With f = 3, index 7
// becomes column 1, row 2.
CoverageList sparse_coverage(std::span<const float> table, std::size_t f) {
    CoverageList out;
    for (std::size_t k = 0; k < table.size(); ++k)
        if (table[k] > 0.0f)
            out.push_back({static_cast<std::int32_t>(k % f), static_cast<std::int32_t>(k / f), table[k]});
    return out;
}

std::array<CoverageList, shape_count> sparse_patterns(
    const std::array<std::vector<float>, shape_count>& tables, std::size_t f) {
    std::array<CoverageList, shape_count> lists;
    for (std::size_t s = 0; s < shape_count; ++s) lists[s] = sparse_coverage(tables[s], f);
    return lists;
}

// Returns the shared, read-only scaler of a factor, building it on first use. The cache keeps its
// own reference, so a scaler lives on after callers drop theirs.
std::shared_ptr<const Scaler> scaler_for(std::size_t f) {
    static std::mutex lock;
    static std::map<std::size_t, std::shared_ptr<const Scaler>> cache;
    // Held while a missing factor is built, so two callers of a new factor build it once.
    std::lock_guard guard(lock);
    if (auto it = cache.find(f); it != cache.end()) return it->second;
    auto scaler = std::make_shared<Scaler>();
    scaler->factor = f;
    scaler->patterns = sparse_patterns(pattern_weights(f), f);
    // Stored after the patterns are complete: if building throws, the cache holds no half-filled
    // scaler.
    cache.emplace(f, scaler);
    return scaler;
}

}  // namespace vantrel::xbrz
