// The analysis of a paper fill: Gaussian smoothing, edge profiles and the seamless residual
// textures of the edge strips. All in f32, in the summation orders given, so that a build is
// the same bytes on every machine.

#include <algorithm>
#include <cmath>

#include "vantrel/base/numeric.hpp"
#include "vantrel/paper/paper_fill.hpp"
#include "vantrel/par/map.hpp"

namespace vantrel::paper {
namespace {

constexpr float min_norm = 1.1920929e-7f;

PaperCell add(PaperCell a, PaperCell b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
PaperCell sub(PaperCell a, PaperCell b) { return {a.r - b.r, a.g - b.g, a.b - b.b}; }
PaperCell scale(PaperCell a, float s) { return {a.r * s, a.g * s, a.b * s}; }
PaperCell divide(PaperCell a, float s) { return {a.r / s, a.g / s, a.b / s}; }

// The cross-fade weight of the unshifted cell at position d from the nearer border of n.
float wrap_weight(std::uint64_t pos, std::uint64_t n) {
    const std::uint64_t d = std::min(pos, n - 1 - pos);
    const float t = std::min((static_cast<float>(d) + 0.5f) / (static_cast<float>(n) * 0.25f), 1.0f);
    return (3.0f - 2.0f * t) * (t * t);
}

PaperCell cross_fade(PaperCell own, PaperCell shifted, float s) {
    const float n = std::max(std::sqrt((1.0f - s) * (1.0f - s) + s * s), min_norm);
    return divide(add(scale(own, s), scale(shifted, 1.0f - s)), n);
}

}  // namespace

std::int32_t gaussian_radius(float sigma) { return saturate_cast<std::int32_t>(std::ceil(3.0f * sigma)); }

std::vector<float> gaussian_weights(float sigma, std::int32_t radius) {
    std::vector<float> w;
    if (radius < 0) return w;
    w.reserve(static_cast<std::size_t>(2 * std::int64_t{radius} + 1));
    for (std::int64_t k = -radius; k <= radius; ++k) {
        // −k² in integers, then f32: exact for every radius a profile uses.
        const auto minus_k2 = static_cast<float>(-(k * k));
        w.push_back(std::exp(minus_k2 / ((sigma + sigma) * sigma)));
    }
    return w;
}

std::vector<PaperCell> gaussian_smooth(std::span<const PaperCell> cells, float sigma) {
    std::vector<PaperCell> out;
    if (cells.empty()) return out;
    const std::int32_t radius = gaussian_radius(sigma);
    const std::vector<float> w = gaussian_weights(sigma, radius);
    float sum = -0.0f;
    for (float v : w) sum += v;
    const auto last = static_cast<std::int64_t>(cells.size()) - 1;
    out.reserve(cells.size());
    for (std::int64_t i = 0; i <= last; ++i) {
        PaperCell acc{};
        for (std::size_t k = 0; k < w.size(); ++k) {
            const std::int64_t at = std::clamp(i + static_cast<std::int64_t>(k) - radius, std::int64_t{0}, last);
            // Each weight divided on its own, not the sum afterwards: the rounding differs.
            acc = add(acc, scale(cells[static_cast<std::size_t>(at)], w[k] / sum));
        }
        out.push_back(acc);
    }
    return out;
}

EdgeProfile edge_profile(const PaperArt& art, std::uint64_t x0, std::uint64_t x1) {
    if (x1 > art.width || art.pixels.size() != art.width * art.height)
        par::detail::stop("paper profile band outside the art");
    std::vector<PaperCell> means;
    means.reserve(art.height);
    const float band = x1 > x0 ? static_cast<float>(x1 - x0) : 0.0f;
    for (std::uint64_t y = 0; y < art.height; ++y) {
        PaperCell acc{};
        for (std::uint64_t x = x0; x < x1; ++x) acc = add(acc, art.colours[art.pixels[y * art.width + x]]);
        means.push_back(divide(acc, band));
    }
    return {gaussian_smooth(means, 12.0f), gaussian_smooth(means, 40.0f)};
}

std::vector<PaperCell> synthesize_paper_rows(std::span<const PaperCell> c, std::uint64_t tw, std::uint64_t th) {
    if (tw == 0 || th == 0 || c.size() != tw * th) par::detail::stop("paper strip size");
    std::vector<PaperCell> row_means;
    row_means.reserve(th);
    for (std::uint64_t r = 0; r < th; ++r) {
        PaperCell acc{};
        for (std::uint64_t x = 0; x < tw; ++x) acc = add(acc, c[r * tw + x]);
        row_means.push_back(divide(acc, static_cast<float>(tw)));
    }
    const std::vector<PaperCell> rm = gaussian_smooth(row_means, 12.0f);
    std::vector<PaperCell> e(c.size());
    for (std::uint64_t r = 0; r < th; ++r)
        for (std::uint64_t x = 0; x < tw; ++x) e[r * tw + x] = sub(c[r * tw + x], rm[r]);

    std::vector<PaperCell> col_means;
    col_means.reserve(tw);
    for (std::uint64_t x = 0; x < tw; ++x) {
        PaperCell acc{};
        for (std::uint64_t r = 0; r < th; ++r) acc = add(acc, e[r * tw + x]);
        col_means.push_back(divide(acc, static_cast<float>(th)));
    }
    const std::vector<PaperCell> cm = gaussian_smooth(col_means, 12.0f);
    for (std::uint64_t r = 0; r < th; ++r)
        for (std::uint64_t x = 0; x < tw; ++x) e[r * tw + x] = sub(e[r * tw + x], cm[x]);

    // Near its borders a cell is mostly replaced by the one half a width (height) away, so the
    // grid continues across its own borders.
    std::vector<PaperCell> h(c.size());
    for (std::uint64_t x = 0; x < tw; ++x) {
        const float s = wrap_weight(x, tw);
        const std::uint64_t other = (tw / 2 + x) % tw;
        for (std::uint64_t r = 0; r < th; ++r) h[r * tw + x] = cross_fade(e[r * tw + x], e[r * tw + other], s);
    }
    std::vector<PaperCell> out(c.size());
    for (std::uint64_t r = 0; r < th; ++r) {
        const float s = wrap_weight(r, th);
        const std::uint64_t other = (r + th / 2) % th;
        for (std::uint64_t x = 0; x < tw; ++x) out[r * tw + x] = cross_fade(h[r * tw + x], h[other * tw + x], s);
    }
    return out;
}

}  // namespace vantrel::paper
