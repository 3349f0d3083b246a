// Text layout: fitting one size to the box, aligning lines and drawing glyph coverage.

#include <cassert>
#include <cmath>
#include <cstdint>
#include <new>

#include "vantrel/base/numeric.hpp"
#include "vantrel/text/layout.hpp"

namespace vantrel::text {
namespace {

// The floor wins over fitting: text still too large at 4 px is drawn at 4 px and cut at the
// raster's edges.
constexpr float kMinSize = 4.0f;
constexpr float kMaxSize = kLargestTextSize;
// The first estimate is measured at this size and scaled, so the fitting loop starts close.
constexpr float kEstimateSize = 32.0f;

// A product that wraps would give a buffer smaller than the loops index, so overflow throws before
// anything is allocated.
std::vector<std::uint8_t> zeroed(std::size_t width, std::size_t height) {
    std::size_t n = 0;
    if (__builtin_mul_overflow(width, height, &n)) throw std::bad_alloc();
    return std::vector<std::uint8_t>(n, 0);
}

float line_width(const TextFont& font, std::string_view line, float size) {
    float w = 0.0f;
    for (char32_t c : decode_utf8(line)) w += font.char_advance(c, size);
    return w;
}

// A given line height is a multiple of the size, so 1.2 at 20 px is 24 px. Without one, descent is
// subtracted because it counts as negative below the baseline.
float line_advance(const TextFont& font, std::optional<float> line_height, float size) {
    if (line_height) return *line_height * size;
    const LineMetrics m = font.line_metrics(size);
    return m.ascent - m.descent;
}

// Estimates a size from one measurement, caps it, shrinks it until the block fits, then draws.
// With a side under 3 px or no lines, the raster stays blank at full dimensions and the size is 0.
RasterizedText lay_out(std::string_view text, std::size_t width, std::size_t height, std::uint8_t align,
                       const TextFont& font, std::optional<float> cap_height, std::optional<float> line_height,
                       std::optional<float> max_size, bool steady_baseline) {
    RasterizedText out{zeroed(width, height), 0.0f};
    const std::vector<std::string_view> lines = collect_line_breaks(text);
    if (width < 3 || height < 3 || lines.empty()) return out;
    // One pixel stays free on each side, which is why the pen later starts at 1.
    const float aw = static_cast<float>(width - 2);
    const float ah = static_cast<float>(height - 2);
    const bool cjk = is_mostly_cjk(text);

    float widest = 0.0f;
    for (std::string_view line : lines) widest = std::fmax(widest, line_width(font, line, kEstimateSize));
    const float width_size = widest > 0.0f ? kEstimateSize * aw / widest : kMaxSize;
    float block;
    if (cjk) {
        const InkBounds b = block_ink_bounds(font, lines, line_height, kEstimateSize);
        block = b.bottom - b.top;
    } else {
        block = line_advance(font, line_height, kEstimateSize) * static_cast<float>(lines.size());
    }
    // The lower bound of 1 keeps a block without height from dividing by zero.
    const float height_size = kEstimateSize * ah / std::fmax(block, 1.0f);
    float size = std::fmin(width_size, height_size);

    if (cap_height) {
        // The reference glyph's height at 100 px turns a wanted height into a size: an H 70 px
        // high and a limit of 14 give 20 px. A reference without ink sets no limit.
        const GlyphRaster ref = font.rasterize_glyph(cjk ? U'\u56FD' : U'H', 100.0f);
        if (ref.height > 0) size = std::fmin(size, *cap_height * 100.0f / static_cast<float>(ref.height));
    }
    if (max_size) size = std::fmin(size, *max_size);
    // The minimum is applied last, so it also overrides a smaller max_size or cap height.
    size = std::fmax(std::fmin(size, kMaxSize), kMinSize);

    // The size only goes down, by half a pixel a step, so an estimate that came out too small is
    // not raised again.
    while (size > kMinSize) {
        const InkBounds b = block_ink_bounds(font, lines, line_height, size);
        bool fits;
        if (steady_baseline) {
            // Here the block is tested where its rounded baseline puts it, against the full
            // height; otherwise only its ink height counts.
            const float r = std::round(line_placement(font, text, lines, line_height, true, ah, size));
            fits = b.top + r >= 0.0f && b.bottom + r <= static_cast<float>(height);
        } else {
            fits = b.bottom - b.top <= ah;
        }
        for (std::size_t i = 0; fits && i < lines.size(); ++i) fits = line_width(font, lines[i], size) <= aw;
        if (fits) break;
        size = std::fmax(size - 0.5f, kMinSize);
    }

    const float advance = line_advance(font, line_height, size);
    const float y0 = line_placement(font, text, lines, line_height, steady_baseline, ah, size);
    const auto w64 = static_cast<std::int64_t>(width);
    const auto h64 = static_cast<std::int64_t>(height);
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const float lw = line_width(font, lines[k], size);
        float x_offset = 0.0f;
        if (align == kAlignCentre) x_offset = (aw - lw) * 0.5f;
        else if (align != kAlignLeft) x_offset = aw - lw;
        // Each baseline is rounded from y0 afresh, so rounding errors do not add up: from 10 with
        // an advance of 12.4 the lines sit at 10, 22 and 35.
        const std::int64_t baseline = saturate_round<std::int32_t>(y0 + static_cast<float>(k) * advance);
        float pen = x_offset + 1.0f;
        for (char32_t c : decode_utf8(lines[k])) {
            const GlyphRaster g = font.rasterize_glyph(c, size);
            // Only the drawn position is rounded; the pen keeps its fraction for the next glyph.
            const std::int64_t x = saturate_round<std::int32_t>(pen);
            if (g.height > 0 && g.width > 0) {
                // ymin counts upwards from the baseline to the bitmap's lower edge: baseline 20,
                // ymin -3 and height 12 put the top row at 11.
                const std::int64_t top = baseline - g.ymin - std::int64_t{g.height};
                const std::int64_t left = x + g.xmin;
                for (std::int64_t i = 0; i < g.height; ++i) {
                    const std::int64_t row = top + i;
                    if (row < 0 || row >= h64) continue;
                    for (std::int64_t j = 0; j < g.width; ++j) {
                        const std::int64_t col = left + j;
                        if (col < 0 || col >= w64) continue;
                        std::uint8_t& dst = out.coverage[static_cast<std::size_t>(row * w64 + col)];
                        const std::uint8_t src = g.coverage[static_cast<std::size_t>(i * g.width + j)];
                        // Where glyph boxes overlap, the stronger coverage stays, so a glyph's
                        // empty corner cannot erase its neighbour.
                        if (src > dst) dst = src;
                    }
                }
            }
            pen += g.advance;
        }
    }
    out.size = size;
    return out;
}

}  // namespace

RasterizedText rasterize_text(std::string_view text, std::size_t width, std::size_t height,
                              std::uint8_t align, bool vertical, const TextFont& font,
                              std::optional<float> cap_height, std::optional<float> line_height,
                              std::optional<float> max_size, bool steady_baseline) {
    if (!vertical)
        return lay_out(text, width, height, align, font, cap_height, line_height, max_size, steady_baseline);
    // Vertical text is laid out with the sides swapped and turned clockwise, so the first line
    // ends up rightmost and left alignment becomes top.
    const RasterizedText turned =
        lay_out(text, height, width, align, font, cap_height, line_height, max_size, steady_baseline);
    RasterizedText out{zeroed(width, height), turned.size};
    // The laid-out raster is `height` wide and `width` high: its (x, y) lands on
    // (width − 1 − y, x).
    for (std::size_t y = 0; y < width; ++y)
        for (std::size_t x = 0; x < height; ++x)
            out.coverage[x * width + (width - 1 - y)] = turned.coverage[y * height + x];
    return out;
}

std::vector<std::uint8_t> rasterize_text_boxed(std::string_view text, std::size_t width, std::size_t height,
                                               std::uint8_t align, bool vertical, const TextFont& font,
                                               std::optional<float> cap_height) {
    return rasterize_text(text, width, height, align, vertical, font, cap_height, std::nullopt, std::nullopt, false)
        .coverage;
}

std::vector<std::uint8_t> rasterize_text_simple(std::string_view text, std::size_t width, std::size_t height,
                                                std::uint8_t align, bool vertical, const TextFont& font) {
    return rasterize_text_boxed(text, width, height, align, vertical, font, std::nullopt);
}

// The views point into `text`, which must outlive them. "a\n\nb" gives three lines, the middle one
// empty, while a final newline adds none.
std::vector<std::string_view> collect_line_breaks(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        if (nl == std::string_view::npos) {
            lines.push_back(text);
            break;
        }
        std::string_view line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        text.remove_prefix(nl + 1);
    }
    return lines;
}

}  // namespace vantrel::text
