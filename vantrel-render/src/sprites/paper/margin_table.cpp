#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "vantrel/base/numeric.hpp"
#include "vantrel/paper/margin_table.hpp"
#include "vantrel/par/map.hpp"

namespace vantrel::paper {
namespace {

float smoothstep(float t) { return (3.0f - 2.0f * t) * (t * t); }

// Column arithmetic is 32-bit and wraps like the rest of the span maths; it never leaves the
// i32 range for spans of real art, but a caller's huge span must not become undefined.
std::int32_t add32(std::int32_t a, std::int32_t b) { return wrapping_add(a, b); }
std::int32_t sub32(std::int32_t a, std::int32_t b) { return wrapping_sub(a, b); }
std::int32_t mul32(std::int32_t a, std::int32_t b) { return wrapping_mul(a, b); }

std::uint32_t vertex_hash(std::int32_t a, std::int32_t b) {
    std::uint32_t h = (static_cast<std::uint32_t>(a) * 0x8DA6B343u) ^ (static_cast<std::uint32_t>(b) * 0xD8163841u);
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

// The reference of vertex (a, b) for a pixel at (ox, oy) of the tiled texture.
std::uint32_t vertex_reference(std::uint64_t tw, std::uint64_t th, std::int32_t a, std::int32_t b,
                               std::uint64_t ox, std::uint64_t oy) {
    const std::uint32_t h = vertex_hash(a, b);
    // Both products fit 64 bits for the texture sizes a reference can address (below 2^31).
    const std::uint64_t dx = (std::uint64_t{h >> 1} * tw) >> 31;
    const std::uint64_t dy = (std::uint64_t{h >> 12} * th) >> 20;
    std::uint64_t c = dx + ox;
    if (c >= tw) c -= tw;
    std::uint64_t r = dy + oy;
    if (r >= th) r -= th;
    // Bit 31 chooses the texture, so the index must stay below it: r × tw + c < 2^31, tested
    // without forming a product that could wrap.
    constexpr std::uint64_t limit = right_texture_bit;
    if (c >= limit || (r != 0 && r > (limit - 1 - c) / tw)) par::detail::stop("exemplar index");
    const auto index = static_cast<std::uint32_t>(r * tw + c);
    return index | ((h & 1u) << 31);
}

struct Cache {
    std::mutex mutex;
    std::vector<std::pair<MarginKey, std::shared_ptr<const MarginTable>>> entries;
};

constexpr std::size_t cache_capacity = 8;

// Never destroyed: a detached prewarm thread may still use it while the process exits.
Cache& cache() {
    static Cache* const c = new Cache;
    return *c;
}

std::atomic<std::uint64_t> tables_built{0};
std::atomic<std::size_t> prewarm_running{0};

MarginTable build_margin_table(const MarginKey& key) {
    MarginTable table;
    table.columns = margin_columns(key.x_from, key.x_to, key.edge);
    const std::size_t cols = table.columns.size();
    if (cols == 0 || key.art_rows == 0) return table;
    // An empty texture has no texel to refer to; every caller passes the strip's size.
    if (key.texture_width == 0 || key.texture_rows == 0 || key.texture_width >= right_texture_bit ||
        key.texture_rows >= right_texture_bit)
        par::detail::stop("paper texture size");
    const std::vector<std::int32_t> ox = texture_columns(key.x_from, key.x_to, key.texture_width);
    const std::uint64_t tw = key.texture_width;
    const std::uint64_t th = key.texture_rows;
    auto rows = par::map_range(static_cast<std::size_t>(key.art_rows), 64, [&](std::size_t y) {
        std::vector<MarginSample> row;
        row.reserve(cols);
        const auto yi = wrap_to<std::int32_t>(y);
        for (std::size_t i = 0; i < cols; ++i)
            row.push_back(exemplar_sample(tw, th, add32(key.x_from, static_cast<std::int32_t>(i)), yi,
                                          static_cast<std::uint64_t>(ox[i]), y % th));
        return row;
    });
    table.samples.reserve(cols * rows.size());
    for (auto& row : rows) table.samples.insert(table.samples.end(), row.begin(), row.end());
    return table;
}

}  // namespace

std::array<PaperCell, 256> paper_colours(std::span<const std::uint32_t, 256> palette) {
    std::array<PaperCell, 256> out{};
    for (std::size_t i = 1; i < 256; ++i) {
        const std::uint32_t w = palette[i];
        out[i] = {static_cast<float>((w >> 8) & 0xFF), static_cast<float>((w >> 16) & 0xFF),
                  static_cast<float>(w & 0xFF)};
    }
    return out;
}

bool paper_params_fit(const PaperParams& p, std::uint64_t width, std::uint64_t height) {
    const std::uint64_t ew = p.exemplar_width;
    return ew >= 2 && std::uint64_t{p.row_to} >= std::uint64_t{p.row_from} + 2 && p.row_to <= height &&
           2 * ew <= width && 2 * std::uint64_t{p.ramp} <= width && p.profile_width != 0 &&
           std::uint64_t{p.profile_offset} + p.profile_width <= width / 2;
}

std::vector<MarginColumn> margin_columns(std::int32_t x_from, std::int32_t x_to, MarginEdge e) {
    std::vector<MarginColumn> out;
    if (x_to <= x_from) return out;
    out.reserve(static_cast<std::size_t>(std::int64_t{x_to} - x_from));
    for (std::int64_t xx = x_from; xx < x_to; ++xx) {
        const auto x = static_cast<std::int32_t>(xx);
        // d counts outwards from the inner column of the ramp band: ramp − 1 at the art's
        // outermost column, ramp at the first margin column.
        const std::int32_t d = mul32(sub32(x, e.edge), e.direction);
        MarginColumn m;
        m.x = x;
        const std::int32_t beyond = std::max(add32(sub32(d, e.ramp), 1), 0);
        m.far_mix = smoothstep(std::min(static_cast<float>(beyond) / 96.0f, 1.0f));
        m.in_ramp = d < e.ramp ? 1 : 0;
        if (m.in_ramp)
            m.texture_weight = smoothstep(
                std::clamp((static_cast<float>(d) + 0.5f) / static_cast<float>(e.ramp), 0.0f, 1.0f));
        out.push_back(m);
    }
    return out;
}

std::vector<std::int32_t> texture_columns(std::int32_t x_from, std::int32_t x_to, std::uint64_t tw) {
    std::vector<std::int32_t> out;
    if (x_to <= x_from) return out;
    const auto w = wrap_to<std::int32_t>(tw);
    if (w <= 0) par::detail::stop("paper texture size");
    out.reserve(static_cast<std::size_t>(std::int64_t{x_to} - x_from));
    for (std::int64_t x = x_from; x < x_to; ++x) {
        const auto r = static_cast<std::int32_t>(x % w);
        out.push_back(r < 0 ? r + w : r);
    }
    return out;
}

MarginSample exemplar_sample(std::uint64_t tw, std::uint64_t th, std::int32_t x, std::int32_t y,
                             std::uint64_t ox, std::uint64_t oy) {
    const float X = static_cast<float>(x) / 40.0f;
    const float Y = static_cast<float>(y) / 40.0f;
    // The f32 values nearest to −1/√3 and 2/√3.
    const float u = X + (-0.57735032f * Y);
    const float v = Y * 1.1547005f;
    const std::int32_t i = saturate_cast<std::int32_t>(std::floor(u));
    const std::int32_t j = saturate_cast<std::int32_t>(std::floor(v));
    const float fu = u - static_cast<float>(i);
    const float fv = v - static_cast<float>(j);
    std::array<std::int32_t, 3> va, vb;
    std::array<float, 3> w;
    if (1.0f - fu - fv > 0.0f) {
        va = {i, i, add32(i, 1)};
        vb = {j, add32(j, 1), j};
        w = {1.0f - fu - fv, fv, fu};
    } else {
        va = {add32(i, 1), add32(i, 1), i};
        vb = {add32(j, 1), j, add32(j, 1)};
        w = {fu + fv - 1.0f, 1.0f - fv, 1.0f - fu};
    }
    MarginSample s;
    std::array<float, 3> c;
    for (std::size_t k = 0; k < 3; ++k) {
        s.refs[k] = vertex_reference(tw, th, va[k], vb[k], ox, oy);
        const float b = std::max(w[k], 0.0f);
        c[k] = b * b * b;
    }
    const float n = std::max(std::sqrt((c[1] * c[1] + c[0] * c[0]) + c[2] * c[2]), 1.1920929e-7f);
    for (std::size_t k = 0; k < 3; ++k) s.weights[k] = c[k] / n;
    return s;
}

std::shared_ptr<const MarginTable> paper_margin_table(std::uint64_t tw, std::uint64_t th,
                                                      std::uint64_t art_rows, std::int32_t x_from,
                                                      std::int32_t x_to, MarginEdge edge) {
    const MarginKey key{tw, th, art_rows, x_from, x_to, edge};
    Cache& c = cache();
    {
        std::lock_guard lock(c.mutex);
        for (const auto& [k, table] : c.entries)
            if (k == key) return table;
    }
    auto built = std::make_shared<const MarginTable>(build_margin_table(key));
    tables_built.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard lock(c.mutex);
    for (const auto& [k, table] : c.entries)
        if (k == key) return table;
    if (c.entries.size() >= cache_capacity) c.entries.erase(c.entries.begin());
    c.entries.emplace_back(key, built);
    return built;
}

bool prewarm_paper_margins(const PaperParams& params, std::int32_t width, std::uint64_t height) {
    // Only what a fill of this art would accept: anything else builds tables no fill reads,
    // on a thread nobody watches, and unchecked sizes can run them to gigabytes.
    if (width <= 0 || !paper_params_fit(params, static_cast<std::uint64_t>(width), height)) return false;
    const std::uint64_t tw = params.exemplar_width;
    const std::uint64_t th = std::uint64_t{params.row_to} - params.row_from;
    const std::int32_t ramp = params.ramp;
    // The caller's parallelism goes with the work, as it would if the caller built the tables.
    const std::size_t parallelism = par::available_parallelism();
    prewarm_running.fetch_add(1);
    try {
        std::thread([=] {
            try {
                par::ScopedParallelism scoped(parallelism);
                prewarm_margin_tables(tw, th, height, ramp, width);
            } catch (...) {
                // Its failure ends this thread only; a later fill builds what is missing.
            }
            prewarm_running.fetch_sub(1);
        }).detach();
    } catch (const std::system_error&) {
        par::detail::stop("failed to spawn thread");
    }
    return true;
}

void prewarm_margin_tables(std::uint64_t tw, std::uint64_t th, std::uint64_t art_rows,
                           std::int32_t ramp, std::int32_t width) {
    for (const std::int32_t extent : {64, 128}) {
        paper_margin_table(tw, th, art_rows, -extent, ramp, {ramp - 1, -1, ramp});
        paper_margin_table(tw, th, art_rows, sub32(width, ramp), add32(width, extent),
                           {sub32(width, ramp), +1, ramp});
    }
}

std::vector<MarginKey> margin_cache_keys() {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    std::vector<MarginKey> keys;
    for (const auto& entry : c.entries) keys.push_back(entry.first);
    return keys;
}

void clear_margin_cache() {
    Cache& c = cache();
    std::vector<std::pair<MarginKey, std::shared_ptr<const MarginTable>>> dropped;
    {
        std::lock_guard lock(c.mutex);
        dropped.swap(c.entries);
    }
}

std::uint64_t margin_tables_built() { return tables_built.load(); }

std::size_t prewarm_threads_running() { return prewarm_running.load(); }

}  // namespace vantrel::paper
