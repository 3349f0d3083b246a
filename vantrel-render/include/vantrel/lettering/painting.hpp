#pragma once
// From sprite art to a lettering style and back: the lettering of a region with its backdrop
// cleared, its style (memoised for the run), a catalogue part's overrides of it, the vertical
// colour gradient of the strokes, and the painting of the style around English text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vantrel/lettering/analysis.hpp"
#include "vantrel/lettering/entry_part.hpp"
#include "vantrel/lettering/style.hpp"

namespace vantrel::lettering {

// One row of a stroke gradient; even and odd are absolute art column parities.
struct GradientPair {
    std::uint8_t even = 0, odd = 0;
    bool operator==(const GradientPair&) const = default;
};

struct LetteringGradient {
    std::vector<GradientPair> rows;  // top row first
    bool operator==(const LetteringGradient&) const = default;
};

// The rectangle's pixels (clipped to the art by the caller) with the analysis' backdrop set to 0.
std::vector<std::uint8_t> lettering_pixels(const CellAnalysis& analysis, std::span<const std::uint8_t> art,
                                           std::size_t art_width, Region rect);

// The style of the rectangle (the analysis' region when none), memoised by its cleared pixels
// and size for the life of the process.
std::optional<LetteringStyle> lettering_style(const CellAnalysis& analysis, std::span<const std::uint8_t> art,
                                              std::size_t art_width, std::size_t art_height,
                                              std::optional<PixelRect> rect);

// The style of the part's lettering with the part's `outline` and `shadow` applied.
std::optional<LetteringStyle> lettering_colours(const EntryPart& part, const CellAnalysis& analysis,
                                                std::span<const std::uint8_t> art, std::size_t art_width,
                                                std::size_t art_height);

std::optional<LetteringGradient> detect_stroke_gradient(const CellAnalysis& analysis, std::span<const std::uint8_t> art,
                                                        std::size_t art_width, std::size_t art_height);

// The gradient a part may use: none for a part with gradient off, vertical or multi-line text,
// or colours that carry an outline or a shadow.
std::optional<LetteringGradient> lettering_gradient_for_entry(const EntryPart& part, const CellAnalysis& analysis,
                                                              std::span<const std::uint8_t> art,
                                                              std::size_t art_width, std::size_t art_height,
                                                              const std::optional<LetteringStyle>& colours);

// Ink indices of w × h output pixels from the gradient, stretched over the text's rows; empty
// when no pixel has coverage 128 or more. Columns alternate every `period` pixels, starting at
// art column parity `phase`.
std::vector<std::uint8_t> gradient_ink_plane(const LetteringGradient& gradient, std::span<const std::uint8_t> coverage,
                                             std::size_t w, std::size_t h, std::size_t period, std::size_t phase);

// 1 where a pixel of coverage ≥ 128 lies within the square of the radius, else 0.
std::vector<std::uint8_t> dilate_coverage(std::span<const std::uint8_t> coverage, std::size_t w, std::size_t h,
                                          std::size_t radius);

// Paints shadow, outer ring and outline (in that order, in art pixels times `scale`) around the
// text into the base plane; the text's own fill is left to the caller.
void paint_lettering_style(std::span<const std::uint8_t> coverage, std::span<std::uint8_t> base, std::size_t w,
                           std::size_t h, std::size_t scale, std::optional<LetteringOutline> outline,
                           std::optional<LetteringOutline> outer, std::optional<LetteringShadow> shadow);

}  // namespace vantrel::lettering
