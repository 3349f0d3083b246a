/*
 * Scales RGBA pictures by area averaging, and gives overlap weights to code that does its own
 * sampling. The resize multiplies colour by alpha in floats, averages along each row into an
 * intermediate picture, averages that down its columns, and divides the alpha out again at the
 * end. Weight lists are built once per axis and reused for each pixel in the same column or row.
 * The second weight function returns plain overlap lengths for a given span, not fractions, so its
 * caller has to do the normalising. No state is kept between calls.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "vantrel/base/numeric.hpp"
#include "vantrel/image/rgba.hpp"

namespace vantrel::image {
namespace {

// Colour is held already multiplied by alpha / 255, so a transparent pixel adds no colour to an
// average.
struct Premultiplied {
    float r, g, b, a;
};

// One weight list per destination index: the overlap of each source pixel with the
// destination pixel's span, as a fraction of the span (double precision, stored as f32).
std::vector<std::vector<Weight>> resize_weights(std::uint32_t n, std::uint32_t m) {
    // Source pixels per destination pixel. With n = 3 and m = 2 it is 1.5: destination 0 spans 0
    // to 1.5 and takes pixel 0 at 0.667 and pixel 1 at 0.333.
    const double s = static_cast<double>(n) / static_cast<double>(m);
    std::vector<std::vector<Weight>> lists(m);
    for (std::uint32_t i = 0; i < m; ++i) {
        const double a = static_cast<double>(i) * s;
        const double b = static_cast<double>(i + 1) * s;
        for (auto k = saturate_cast<std::uint64_t>(std::floor(a));
             static_cast<double>(k) < b && k < n; ++k) {
            const double kk = static_cast<double>(k);
            const double overlap = (std::min(b, kk + 1.0) - std::max(a, kk)) / (b - a);
            if (overlap > 0.0) lists[i].push_back({k, static_cast<float>(overlap)});
        }
    }
    return lists;
}

std::uint8_t to_byte(float v) { return saturate_round<std::uint8_t>(v); }

}  // namespace

RgbaImage resize_rgba(const RgbaImage& picture, std::uint32_t width, std::uint32_t height) {
    // The loops below index by width and height without checks, so a mismatched buffer must stop
    // here.
    if (picture.pixels.size() != std::size_t{picture.width} * picture.height * 4) {
        std::fprintf(stderr, "resize_rgba: %zu bytes of pixels for %ux%u\n", picture.pixels.size(),
                     picture.width, picture.height);
        std::abort();
    }
    // The copy keeps its bytes exactly, including colour under zero alpha, which the averaging
    // would lose.
    if (width == picture.width && height == picture.height) return picture;
    RgbaImage out;
    out.width = width;
    out.height = height;
    out.pixels.assign(std::size_t{width} * height * 4, 0);
    const std::uint32_t w = picture.width, h = picture.height;
    // An empty side gives the zeroed picture; going on would divide by zero in resize_weights.
    if (w == 0 || h == 0 || width == 0 || height == 0) return out;

    std::vector<Premultiplied> src(std::size_t{w} * h);
    for (std::size_t i = 0; i < src.size(); ++i) {
        const std::uint8_t* p = picture.pixels.data() + 4 * i;
        const float a = static_cast<float>(p[3]);
        const float f = a / 255.0f;
        src[i] = {static_cast<float>(p[0]) * f, static_cast<float>(p[1]) * f,
                  static_cast<float>(p[2]) * f, a};
    }
    const auto across = resize_weights(w, width);
    const auto down = resize_weights(h, height);

    // Source height by destination width: rows are narrowed first, and the second pass picks rows
    // of this buffer through wt.index.
    std::vector<Premultiplied> mid(std::size_t{h} * width);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            Premultiplied acc{0, 0, 0, 0};
            for (const Weight& wt : across[x]) {
                const Premultiplied& p = src[std::size_t{y} * w + wt.index];
                acc.r += p.r * wt.weight;
                acc.g += p.g * wt.weight;
                acc.b += p.b * wt.weight;
                acc.a += p.a * wt.weight;
            }
            mid[std::size_t{y} * width + x] = acc;
        }

    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            Premultiplied acc{0, 0, 0, 0};
            for (const Weight& wt : down[y]) {
                const Premultiplied& p = mid[wt.index * width + x];
                acc.r += p.r * wt.weight;
                acc.g += p.g * wt.weight;
                acc.b += p.b * wt.weight;
                acc.a += p.a * wt.weight;
            }
            std::uint8_t* o = out.pixels.data() + (std::size_t{y} * width + x) * 4;
            // Averaging an opaque 200 with a transparent pixel gives 100 at alpha 127.5, and 100 ·
            // 255 / 127.5 restores 200. With zero alpha the bytes stay 0 and the division is
            // skipped.
            if (acc.a > 0.0f) {
                o[0] = to_byte(acc.r * 255.0f / acc.a);
                o[1] = to_byte(acc.g * 255.0f / acc.a);
                o[2] = to_byte(acc.b * 255.0f / acc.a);
            }
            o[3] = to_byte(acc.a);
        }
    return out;
}

// Weights are lengths in source pixels: lo = 1.5, hi = 3 over pixels 1 to 3 (end excluded) gives
// 0.5 and 1. Parts of the span outside first and end are dropped.
std::vector<Weight> resample_weights(std::uint64_t first, std::uint64_t end, float lo, float hi) {
    std::vector<Weight> out;
    for (std::uint64_t k = first; k < end; ++k) {
        const float kf = static_cast<float>(k);
        const float w = std::min(hi, kf + 1.0f) - std::max(lo, kf);
        if (w > 0.0f) out.push_back({k, w});
    }
    return out;
}

}  // namespace vantrel::image
