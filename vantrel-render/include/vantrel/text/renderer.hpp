#pragma once
// A font with a cache of laid-out strings, shared between threads: text widgets and legends ask
// it for coverage rasters, widths and vertical ink bounds.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vantrel/sprites/legend_item.hpp"
#include "vantrel/text/font.hpp"

namespace vantrel::text {

// A coverage raster of exactly width × height bytes, shared and immutable.
using TextRaster = std::shared_ptr<const std::vector<std::uint8_t>>;

// The inputs of one raster. The cap height is kept as its float's bits: 0.0 and −0.0 are
// different keys, and a NaN matches the same NaN.
struct RasterKey {
    std::string text;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::optional<std::uint32_t> cap_height_bits;
    std::uint8_t align = 0;
    std::uint8_t vertical = 0;
    bool operator==(const RasterKey&) const = default;
};

// SipHash-1-3 under a key drawn at random per renderer, so texts cannot be chosen to collide.
class RasterKeyHash {
public:
    RasterKeyHash();
    std::size_t operator()(const RasterKey& key) const;

private:
    std::uint64_t k0_ = 0;
    std::uint64_t k1_ = 0;
};

class TextRenderer {
public:
    explicit TextRenderer(std::shared_ptr<const TextFont> font);

    const std::shared_ptr<const TextFont>& font() const { return font_; }

    // The text laid out in the box (no line height, no maximum size, steady baseline off),
    // cached for the renderer's life. The lock is never held while a text is laid out: two
    // threads missing on one key both lay it out, and both get the raster stored first.
    TextRaster raster(std::string_view text, std::uint64_t width, std::uint64_t height,
                      std::optional<float> cap_height, std::uint8_t align, bool vertical) const;
    // The widest line's advance sum at the cap height; 0.0 when 'H' has no rows.
    float text_width(std::string_view text, float cap_height) const;
    // The ink extent relative to the baseline (top negative), measured at 100 px and scaled;
    // the text is one line, a line break measured like any character.
    InkBounds vertical_bounds(std::string_view text, float cap_height) const;
    // Rasters stored so far.
    std::size_t cached_rasters() const;

private:
    std::shared_ptr<const TextFont> font_;
    mutable std::mutex mutex_;
    mutable std::unordered_map<RasterKey, TextRaster, RasterKeyHash> cache_;
};

// The width of each item of one legend line: `text_size` is the cap height s of the words,
// `mark_size` the glyph size m (the legend layouts pass 1.75 × s).
std::vector<float> layout_item_widths(std::span<const sprites::LegendItem> items, float text_size,
                                      float mark_size, const TextRenderer& renderer);

}  // namespace vantrel::text
