/*
 * Works on tightly packed byte pictures and keeps no state between calls. The scaling functions
 * return new buffers; bleed_transparent edits the colours in place, before a tile is upscaled, and
 * grows them outward from the opaque pixels one ring at a time. The mask is scaled apart from the
 * colours by upscale_mask, which uses nearest_upscale when no smoothing is wanted. Callers must
 * pass buffers that match the sizes, since asserts check this in only some of the functions and
 * vanish under NDEBUG.
 */
#include "upscale/pixels.hpp"

#include <array>
#include <cassert>
#include <cstring>

#include "vantrel/xbrz/xbrz.hpp"

namespace vantrel::tools::upscale {

namespace {
// The neighbour order of the fill; it fixes nothing in the result (sums commute) but keeps
// the code beside the rule it follows.
constexpr std::array<std::array<int, 2>, 8> kNeighbours = {{
    {-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1},
}};
}  // namespace

std::vector<std::uint8_t> nearest_upscale(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                          std::uint32_t height, std::uint32_t factor,
                                          std::size_t channels) {
    const std::uint64_t out_w = std::uint64_t{width} * factor;
    const std::uint64_t out_h = std::uint64_t{height} * factor;
    assert(pixels.size() >= std::uint64_t{width} * height * channels);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(out_w * out_h * channels));
    std::uint8_t* o = out.data();
    for (std::uint64_t y = 0; y < out_h; ++y) {
        // Integer division repeats rows: at factor 3, output rows 0 to 2 read input row 0 and row
        // 3 reads row 1.
        const std::uint8_t* row = pixels.data() + (y / factor) * width * channels;
        for (std::uint64_t x = 0; x < out_w; ++x, o += channels)
            std::memcpy(o, row + (x / factor) * channels, channels);
    }
    return out;
}

std::vector<std::uint8_t> upscale_mask(std::span<const std::uint8_t> mask, std::uint32_t width,
                                       std::uint32_t height, std::uint32_t factor, bool smooth) {
    // This path copies mask bytes unchanged, so they must already be 0 or 1; the smooth path below
    // takes any nonzero byte as opaque.
    if (!smooth || factor == 1) return nearest_upscale(mask, width, height, factor, 1);
    const std::size_t n = static_cast<std::size_t>(std::uint64_t{width} * height);
    std::vector<xbrz::Rgb> picture(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The full 0 to 255 range gives xBRZ's blended edges room on both sides of the cut at 128:
        // 127 becomes 0 and 128 becomes 1.
        const std::uint8_t v = mask[i] != 0 ? 255 : 0;
        picture[i] = {v, v, v};
    }
    const std::vector<xbrz::Rgb> scaled = xbrz::scale_rgb(picture, width, height, factor);
    std::vector<std::uint8_t> out(scaled.size());
    for (std::size_t i = 0; i < scaled.size(); ++i) out[i] = scaled[i][0] >= 128 ? 1 : 0;
    return out;
}

void bleed_transparent(std::span<std::uint8_t> rgb, std::span<const std::uint8_t> mask,
                       std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) return;
    const std::size_t n = static_cast<std::size_t>(std::uint64_t{width} * height);
    assert(rgb.size() >= n * 3 && mask.size() >= n);
    // A private copy records progress, because the caller still needs the real mask for the alpha.
    std::vector<std::uint8_t> filled(mask.begin(), mask.begin() + static_cast<std::ptrdiff_t>(n));
    bool any_opaque = false;
    for (std::uint8_t& f : filled) {
        f = f != 0 ? 1 : 0;
        any_opaque = any_opaque || f != 0;
    }
    if (!any_opaque) return;

    // Neighbours outside the picture are skipped, not wrapped, so corner pixels have at most
    // three.
    const auto for_each_neighbour = [&](std::size_t i, auto&& visit) {
        const std::int64_t x = static_cast<std::int64_t>(i % width);
        const std::int64_t y = static_cast<std::int64_t>(i / width);
        for (const auto& d : kNeighbours) {
            const std::int64_t nx = x + d[0], ny = y + d[1];
            if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
            visit(static_cast<std::size_t>(ny) * width + static_cast<std::size_t>(nx));
        }
    };

    // The ring to fill next: unfilled pixels touching a filled one, each listed once.
    std::vector<std::uint8_t> queued(n, 0);
    std::vector<std::size_t> ring;
    // Only the first ring needs a scan of the whole picture; later ones are found from the ring
    // before.
    for (std::size_t i = 0; i < n; ++i) {
        if (filled[i]) continue;
        bool touches = false;
        for_each_neighbour(i, [&](std::size_t j) { touches = touches || filled[j] != 0; });
        if (touches) {
            ring.push_back(i);
            queued[i] = 1;
        }
    }
    std::vector<std::array<std::uint8_t, 3>> colours;
    std::vector<std::size_t> next;
    // Ends because a pixel enters a ring once and is filled there. With one opaque pixel to start
    // from, the rings reach the whole picture.
    while (!ring.empty()) {
        colours.clear();
        for (const std::size_t i : ring) {
            std::uint32_t sum[3] = {0, 0, 0}, count = 0;
            for_each_neighbour(i, [&](std::size_t j) {
                if (!filled[j]) return;
                for (int c = 0; c < 3; ++c) sum[c] += rgb[j * 3 + static_cast<std::size_t>(c)];
                ++count;
            });
            std::array<std::uint8_t, 3> colour{};
            // The count is at least 1, since a pixel joins a ring only by touching a filled one.
            // Adding half the count rounds to nearest: a sum of 11 over 4 gives 13 / 4 = 3.
            for (int c = 0; c < 3; ++c)
                colour[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>((sum[c] + count / 2) / count);
            colours.push_back(colour);
        }
        // Written only after the whole ring is measured, so no pixel of the ring sees another.
        for (std::size_t k = 0; k < ring.size(); ++k) {
            std::memcpy(&rgb[ring[k] * 3], colours[k].data(), 3);
            filled[ring[k]] = 1;
        }
        next.clear();
        for (const std::size_t i : ring)
            for_each_neighbour(i, [&](std::size_t j) {
                // The queued mark stops a pixel that touches two ring pixels from being listed
                // twice.
                if (filled[j] || queued[j]) return;
                queued[j] = 1;
                next.push_back(j);
            });
        ring.swap(next);
    }
}

std::vector<std::uint8_t> box_downscale(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                        std::uint32_t height, std::uint32_t factor) {
    // The factor must not be 0. A width of 10 at factor 4 gives 2 columns; the reads below still
    // step by the full width, which passes over columns 8 and 9.
    const std::uint64_t out_w = width / factor, out_h = height / factor;
    const std::uint64_t area = std::uint64_t{factor} * factor;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(out_w * out_h * 3));
    for (std::uint64_t y = 0; y < out_h; ++y)
        for (std::uint64_t x = 0; x < out_w; ++x)
            for (std::size_t c = 0; c < 3; ++c) {
                std::uint64_t sum = 0;
                for (std::uint64_t j = 0; j < factor; ++j)
                    for (std::uint64_t i = 0; i < factor; ++i)
                        sum += rgb[static_cast<std::size_t>(((y * factor + j) * width + x * factor + i) * 3 + c)];
                // Half the area is added for rounding: at factor 2, a block sum of 7 gives (7 + 2)
                // / 4 = 2.
                out[static_cast<std::size_t>((y * out_w + x) * 3 + c)] =
                    static_cast<std::uint8_t>((sum + area / 2) / area);
            }
    return out;
}

}  // namespace vantrel::tools::upscale
