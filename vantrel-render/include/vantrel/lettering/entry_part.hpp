#pragma once
// One translated part of a catalogue entry: the English for one region of a sprite and how to
// draw it. The catalogue reader fills it; the lettering analysis and the translated parts read it.

#include <cstdint>
#include <optional>
#include <string>

namespace vantrel::lettering {

// A rectangle of a sprite in art pixels from its top-left corner.
struct PixelRect {
    std::uint16_t x = 0, y = 0, w = 0, h = 0;
    bool operator==(const PixelRect&) const = default;
};

enum class PartLayout : std::uint8_t { Ink, Cell };
enum class FontChoice : std::uint8_t { Body, Display };
// Passed on to the text layout as 0, 1 and 2.
enum class Align : std::uint8_t { Left, Center, Right };
enum class BoxStyle : std::uint8_t { Auto, Plain, Boxed };
enum class Backdrop : std::uint8_t { Art, Solid, Grid };

// Found repeats the shadow found in the art; None draws none; Offset and Extrude draw one at
// (dx, dy) art pixels (−8 to 8, not both 0), as a moved copy or swept along the offset.
struct ShadowSpec {
    enum class Kind : std::uint8_t { Found, None, Offset, Extrude };
    Kind kind = Kind::Found;
    std::int8_t dx = 0, dy = 0;

    static constexpr ShadowSpec found() { return {}; }
    static constexpr ShadowSpec none() { return {Kind::None, 0, 0}; }
    static constexpr ShadowSpec offset(std::int8_t dx, std::int8_t dy) { return {Kind::Offset, dx, dy}; }
    static constexpr ShadowSpec extrude(std::int8_t dx, std::int8_t dy) { return {Kind::Extrude, dx, dy}; }
    bool operator==(const ShadowSpec&) const = default;
};

struct EntryPart {
    std::string text;  // UTF-8; "\n" breaks lines
    std::optional<std::string> group;
    std::optional<std::string> shared_group;
    std::optional<std::string> kanji;
    std::optional<float> line_height;
    std::optional<PixelRect> region;      // none: the whole sprite
    std::optional<PixelRect> shadow_ink;  // where the lettering style is read instead of the region
    std::optional<PixelRect> ink;         // where the ink index is looked for
    bool vertical = false;
    bool outline = true;
    bool gradient = true;
    PartLayout layout = PartLayout::Ink;
    bool group_outline = false;
    FontChoice font = FontChoice::Body;
    Align align = Align::Center;
    BoxStyle style = BoxStyle::Auto;
    Backdrop backdrop = Backdrop::Art;
    ShadowSpec shadow;
};

}  // namespace vantrel::lettering
