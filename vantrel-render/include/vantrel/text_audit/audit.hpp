#pragma once
// The check of one translated part against the art it is drawn over, with the notions of
// backdrop, frame and lettering the renderer uses: what the English would leave standing, erase
// wrongly or size badly. A pure computation over one indexed image; it keeps nothing.
//
// Lettering components are 8-connected; the holes of the art and its transparent exterior are
// 4-connected, as the renderer's hole test counts them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vantrel/lettering/analysis.hpp"
#include "vantrel/lettering/entry_part.hpp"

namespace vantrel::text_audit {

// Half-open, in art pixels.
struct PixelBox {
    std::size_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    bool operator==(const PixelBox&) const = default;
};

struct Pixel {
    std::uint16_t x = 0, y = 0;
    bool operator==(const Pixel&) const = default;
};

// Each pixel once, in row-major order; `bounds` is their bounding box.
struct PixelSet {
    PixelBox bounds;
    std::vector<Pixel> pixels;
    bool operator==(const PixelSet&) const = default;
};

struct Leftover : PixelSet {};  // lettering of the part outside its region
struct Intrudes : PixelSet {};  // pixels in the region of art lying mostly outside it
struct Nearby : PixelSet {};    // lettering-like shapes beside the region, on its line
struct Border : PixelSet {      // frame pixels inside the region
    std::string sides;          // of "lrtb"; else "i" (inside) or "e" (edges, below the thresholds)
    bool operator==(const Border&) const = default;
};
struct OffPanel : PixelSet {};  // transparent exterior pixels inside the region
struct BeyondArt {              // the region reaches past the painted art by these many pixels
    std::array<std::size_t, 4> overhang{};  // left, top, right, bottom
    bool operator==(const BeyondArt&) const = default;
};
struct Backdrop {  // the backdrop found does not fit the colour filling the region
    std::uint8_t face = 0;
    std::array<std::uint8_t, 4> pattern{};
    bool operator==(const Backdrop&) const = default;
};
struct Sizing {  // the analysis' ink box is not the box of the lettering pixels
    std::optional<PixelBox> ink;
    std::optional<PixelBox> lettering;
    bool operator==(const Sizing&) const = default;
};

// The variant's index is the finding's tag.
using Finding = std::variant<Leftover, Intrudes, Nearby, Border, OffPanel, BeyondArt, Backdrop, Sizing>;
enum class FindingKind : std::uint8_t { Leftover, Intrudes, Nearby, Border, OffPanel, BeyondArt, Backdrop, Sizing };

FindingKind kind_of(const Finding& f);
// "leftover", "intrudes", "nearby", "border", "off-panel", "beyond-art", "backdrop", "sizing".
std::string_view finding_name(FindingKind kind);

struct PartAudit {
    lettering::CellAnalysis analysis;
    // Intrudes, Leftover, Nearby, Border, OffPanel, BeyondArt, Backdrop, Sizing: each at most once.
    std::vector<Finding> findings;
};

// A box of another part of the entry: x in bits 0–15, y 16–31, w 32–47, h 48–63.
std::uint64_t pack_box(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h);

// The order in which a flood pushes the eight neighbours of a pixel: a permutation of 0 … 7
// over (−1, −1), (0, −1), (1, −1), (−1, 0), (1, 0), (−1, 1), (0, 1), (1, 1). No result depends on it.
using NeighbourOrder = std::array<std::uint8_t, 8>;
inline constexpr NeighbourOrder default_neighbour_order{0, 1, 2, 3, 4, 5, 6, 7};

// None exactly when the part's region misses the art. `art` must hold width × height bytes:
// a shorter one stops the program.
std::optional<PartAudit> audit(const lettering::EntryPart& part, std::span<const std::uint64_t> other_boxes,
                               std::span<const std::uint8_t> art, std::size_t width, std::size_t height,
                               const NeighbourOrder& order = default_neighbour_order);

struct Point {
    std::size_t x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

// The 8-connected components of the set pixels of a mask, numbered from 0 in row-major order
// of their first pixel; flooded with an explicit stack, so any size is safe.
struct Components {
    std::vector<std::optional<std::size_t>> labels;  // per pixel; none for unset pixels
    std::vector<std::vector<Point>> pixels;          // per component
    std::size_t count = 0;
};
Components label_components(std::span<const std::uint8_t> mask, std::size_t width, std::size_t height,
                            const NeighbourOrder& order = default_neighbour_order);

}  // namespace vantrel::text_audit
