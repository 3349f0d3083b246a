#pragma once
// The lettering of a region of palette-indexed art: its background, where its ink lies, which
// indices it uses and which one outlines or shadows the strokes. Decisions are made on palette
// indices only, so they hold under any palette the art is drawn with. Index 0 is transparent.
//
// Art is row-major with a row stride `width`; callers pass exactly width × height indices.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vantrel/lettering/entry_part.hpp"

namespace vantrel::lettering {

using Histogram = std::array<std::uint32_t, 256>;

// A rectangle of art pixels, already clipped to the art.
struct Region {
    std::size_t x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Region&) const = default;
};

// Half-open, in region coordinates.
struct InkBox {
    std::size_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    bool operator==(const InkBox&) const = default;
};

struct CellAnalysis {
    std::optional<InkBox> ink_box;
    std::vector<std::uint8_t> used;  // non-zero indices of the region, most frequent first
    std::size_t x = 0, y = 0, w = 0, h = 0;
    // Per region phase: (even row, even column), (even, odd), (odd, even), (odd, odd).
    std::array<std::uint8_t, 4> background{};
    bool boxed = false;
    bool grid = false;
    // With grid: the index at art row phase r and column phase c (art coordinates mod 4) at 4r + c.
    std::array<std::uint8_t, 16> grid_pattern{};

    Region region() const { return {x, y, w, h}; }
    // The backdrop index at art pixel (ax, ay) of the region.
    std::uint8_t backdrop_index(std::size_t ax, std::size_t ay) const;
    bool is_backdrop(std::uint8_t v, std::size_t ax, std::size_t ay) const;
    bool is_ink(std::uint8_t v, std::size_t ax, std::size_t ay) const;
    // One of the four background indices or, with grid, of the sixteen pattern indices.
    bool is_backdrop_value(std::uint8_t v) const;
    bool on_grid_line(std::size_t ax, std::size_t ay) const;
};

std::optional<CellAnalysis> analyse_cells(const EntryPart& part, std::span<const std::uint8_t> art,
                                          std::size_t width, std::size_t height);

// Per histogram: its top index (the highest on ties, 0 included) when it holds at least three
// quarters of the samples, else the fallback.
std::array<std::uint8_t, 16> dominant_indices(const std::array<Histogram, 16>& histograms, std::uint8_t fallback);

// The outline or shadow index of the region's lettering; none on boxed regions, with the
// part's outline off, or when the strokes have no interior.
std::optional<std::uint8_t> detect_ink_index(const EntryPart& part, std::span<const std::uint8_t> art,
                                             std::size_t width, std::size_t height);

// How much the pixels of index c sit down-right of other non-transparent pixels: high for a
// drop shadow. 0 for regions 4 pixels or less across.
double shadow_lean(std::span<const std::uint8_t> art, std::size_t width, Region region, std::uint8_t c);

// The region's non-transparent pixels split into those with four non-transparent neighbours
// inside the region (interior) and the rest (edge).
struct EdgeHistograms {
    Histogram edge{};
    Histogram interior{};
};
EdgeHistograms edge_histograms(std::span<const std::uint8_t> art, std::size_t width, Region region);

// The argmax over indices 1 to 255 with a non-zero count, skipping `except`; highest index on
// ties; none when no such index.
std::optional<std::uint8_t> top_nonzero_index(const Histogram& h, std::optional<std::uint8_t> except = std::nullopt);

}  // namespace vantrel::lettering
