#pragma once
// Palette-indexed lettering for the lettering tests: letters of a small bitmap alphabet drawn
// with a fill, outline and outer rings (square dilations of the strokes), a plain or swept
// shadow, on a backdrop and inside an optional frame. Each picture carries the style it was
// drawn with.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::testkit {

struct DrawnRing {
    std::uint8_t colour = 0;
    std::uint8_t px = 1;
};

// A shadow pixel at p copies the lettering at p − (dx, dy); swept: at every offset of the
// rectangle from (0, 0) to (dx, dy).
struct DrawnShadow {
    bool swept = false;
    std::int8_t dx = 0, dy = 0;
    std::uint8_t colour = 0;
};

struct DrawnStyle {
    std::uint8_t fill = 1;
    std::optional<DrawnRing> outline;
    std::optional<DrawnRing> outer;  // around the outline
    std::optional<DrawnShadow> shadow;
};

enum class BackdropKind : std::uint8_t {
    Transparent,  // index 0
    Solid,        // a
    Dither,       // a where x + y is even, else b
    Stripes,      // a on even rows, b on odd rows
    DotGrid,      // b where x and y are multiples of 4, else a
};

struct LetteringBackdrop {
    BackdropKind kind = BackdropKind::Transparent;
    std::uint8_t a = 0, b = 0;
};

struct LetteringSpec {
    std::string text = "HE";  // A B C E H I L N O T, space and # (a solid block)
    std::size_t stroke = 3;   // each bit of a 5 × 7 glyph becomes stroke × stroke pixels
    DrawnStyle style;
    LetteringBackdrop backdrop;
    std::size_t margin = 8;              // px between the strokes and the picture's edge
    std::optional<std::uint8_t> frame;   // a one-pixel frame of this index along the edge
};

struct LetteringArt {
    std::vector<std::uint8_t> pixels;  // row-major, width × height
    std::size_t width = 0, height = 0;
    DrawnStyle style;
    std::vector<std::uint8_t> strokes;  // 1 where the fill was drawn
};

LetteringArt draw_lettering(const LetteringSpec& spec);

// 1 where some 1 of `mask` lies within the square of the radius.
std::vector<std::uint8_t> square_dilation(const std::vector<std::uint8_t>& mask, std::size_t width,
                                          std::size_t height, std::size_t radius);

}  // namespace vantrel::testkit
