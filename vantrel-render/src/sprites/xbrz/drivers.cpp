// The whole-picture drivers: corner analysis over corner rows 0 … h, the corner-blend words
// written on the calling thread between the passes, then the blend over rows 0 … h − 1, both
// passes on the parallel chunk map in chunks of at least 8 rows.

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "vantrel/par/map.hpp"
#include "vantrel/xbrz/xbrz.hpp"

namespace vantrel::xbrz {
namespace {

constexpr std::size_t min_rows = 8;

[[noreturn]] void stop(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    // Flushed explicitly because abort is not required to write out buffered streams.
    std::fflush(stderr);
    std::abort();
}

// The overflow test matters on its own: a product that wrapped round could happen to equal n and
// let a wrong size through.
void check_count(const char* what, std::size_t n, std::size_t w, std::size_t h) {
    std::size_t wh = 0;
    if (__builtin_mul_overflow(w, h, &wh) || n != wh)
        stop(fmt::format("assertion `left == right` failed in xbrz::{}: pixel count {}, width × height {} × {}",
                         what, n, w, h));
}

// Checks both scaled sides and then their product, so a 10 × 8 picture at factor 3 passes with 30
// × 24 = 720 pixels. Called before any analysis, so an impossible size fails without wasted work.
void check_output_size(std::size_t w, std::size_t h, std::size_t f) {
    std::size_t a = 0, b = 0, c = 0;
    if (__builtin_mul_overflow(w, f, &a) || __builtin_mul_overflow(h, f, &b) ||
        __builtin_mul_overflow(a, b, &c))
        stop(fmt::format("xbrz: {} × {} scaled by {} does not fit in memory", w, h, f));
}

// There are h + 1 corner rows because corners lie above, between and below the pixel rows. The
// result has four bytes per pixel, one for each corner: corner 2 of pixel 5 is byte 22. Corners
// that the analysis does not list stay 0.
template <class Pre>
std::vector<std::uint8_t> corner_words(std::size_t w, std::size_t h, const Pre& pre) {
    const auto rows = par::map_range(h + 1, min_rows, pre);
    std::vector<std::uint8_t> words(w * h * 4, 0);
    for (const auto& row : rows)
        for (const CornerBlend& e : row) {
            // Both values form an index into words, so one out of range would write outside the
            // picture's bytes.
            if (e.pixel >= w * h || e.corner > 3)
                stop(fmt::format("xbrz: corner {} of pixel {} lies outside the {} × {} picture",
                                 e.corner, e.pixel, w, h));
            words[4 * e.pixel + e.corner] = static_cast<std::uint8_t>(e.type);
        }
    return words;
}

// Joins the per-row results in row order. Their sizes are summed first so that the output is
// allocated once.
template <class T, class Blend>
std::vector<T> blend_all(std::size_t h, const Blend& blend) {
    const auto rows = par::map_range(h, min_rows, blend);
    std::size_t total = 0;
    for (const auto& r : rows) total += r.size();
    std::vector<T> out;
    out.reserve(total);
    for (const auto& r : rows) out.insert(out.end(), r.begin(), r.end());
    return out;
}

}  // namespace

// An empty picture or a factor of 0 or 1 returns the input unchanged. Otherwise the corner words
// must be complete before blending starts, since the blend of each row reads them.
std::vector<Rgb> scale_rgb(std::span<const Rgb> pixels, std::size_t w, std::size_t h, std::size_t f) {
    check_count("scale_rgb", pixels.size(), w, h);
    if (w == 0 || h == 0 || f <= 1) return {pixels.begin(), pixels.end()};
    check_output_size(w, h, f);
    const auto words = corner_words(w, h, [&](std::size_t y) {
        return preprocess_rgb_rows(pixels, w, h, y, false);
    });
    const auto scaler = scaler_for(f);
    // Each cell is rounded on its own, so the rows are converted where they are blended.
    return blend_all<Rgb>(h, [&](std::size_t y) {
        return rgb_to_bytes(blend_rgb_rows(pixels, w, h, words, *scaler, y));
    });
}

std::vector<std::uint8_t> scale_indexed(std::span<const std::uint8_t> indices, std::size_t w,
                                        std::size_t h, std::size_t f,
                                        std::span<const float> distances) {
    check_count("scale_indexed", indices.size(), w, h);
    if (w == 0 || h == 0 || f <= 1) return {indices.begin(), indices.end()};
    // Tested after the early return, so a call that does not scale accepts a table of any size.
    // Otherwise a table of another length stops the program before the analysis reads it.
    if (distances.size() != 65536)
        stop(fmt::format("xbrz::scale_indexed: distance table of {} entries, not 65536", distances.size()));
    check_output_size(w, h, f);
    const auto words = corner_words(w, h, [&](std::size_t y) {
        return preprocess_indexed_rows(indices, w, h, y, true, distances);
    });
    const auto scaler = scaler_for(f);
    return blend_all<std::uint8_t>(h, [&](std::size_t y) {
        return blend_indexed_rows(indices, w, h, words, *scaler, distances, y);
    });
}

// Finds edges in the colours but returns index bytes, so the outlines agree with those scale_rgb
// finds for the same picture. Both inputs must have w × h entries, as one pixel position is used
// for both. Without scaling, the indices come back as they are.
std::vector<std::uint8_t> scale_indexed_by_colour(std::span<const Rgb> colours,
                                                  std::span<const std::uint8_t> indices,
                                                  std::size_t w, std::size_t h, std::size_t f) {
    check_count("scale_indexed_by_colour", colours.size(), w, h);
    check_count("scale_indexed_by_colour", indices.size(), w, h);
    if (w == 0 || h == 0 || f <= 1) return {indices.begin(), indices.end()};
    check_output_size(w, h, f);
    // The edges are the RGB picture's: the same analysis as scale_rgb.
    const auto words = corner_words(w, h, [&](std::size_t y) {
        return preprocess_rgb_rows(colours, w, h, y, false);
    });
    const auto scaler = scaler_for(f);
    return blend_all<std::uint8_t>(h, [&](std::size_t y) {
        return blend_indexed_by_colour_rows(colours, indices, w, h, words, *scaler, y);
    });
}

}  // namespace vantrel::xbrz
