/*
 * Draws a name in a rectangular frame, all on one widget layer: four outer bars, four thinner
 * inner bars, then the text, which reuses the inner colour for its letters and the outer one for
 * its outline.
 */
#include "vantrel/english/locale/name_frame.hpp"

#include <array>

namespace vantrel::locale {

namespace {

constexpr std::uint8_t kPalette = 4;
constexpr std::uint8_t kOuterColour = 1;
constexpr std::uint8_t kInnerColour = 57;

}  // namespace

void draw_name_frame(sprites::SpriteLayer& layer, std::uint8_t widget_layer, float x, float y, std::string_view text) {
    const auto fill = [&](std::uint8_t colour, std::array<float, 4> box) {
        layer.push_widget(widget_layer, box, sprites::WidgetKind{sprites::WidgetKind::Fill{kPalette, colour}});
    };
    // Boxes are left, top, width and height. The right bar starts at x + 84 and is 4 wide, so it
    // ends at x + 88 like the horizontal ones.
    fill(kOuterColour, {x + 8.0f, y + 1.0f, 80.0f, 4.0f});
    fill(kOuterColour, {x + 8.0f, y + 26.0f, 80.0f, 4.0f});
    fill(kOuterColour, {x + 8.0f, y + 1.0f, 4.0f, 29.0f});
    fill(kOuterColour, {x + 84.0f, y + 1.0f, 4.0f, 29.0f});
    fill(kInnerColour, {x + 9.0f, y + 2.0f, 78.0f, 2.0f});
    fill(kInnerColour, {x + 9.0f, y + 27.0f, 78.0f, 2.0f});
    fill(kInnerColour, {x + 9.0f, y + 2.0f, 2.0f, 27.0f});
    fill(kInnerColour, {x + 85.0f, y + 2.0f, 2.0f, 27.0f});

    sprites::TextStyle style;
    style.size = 15.0f;
    style.palette = kPalette;
    style.colour = kInnerColour;
    style.outline = 1;
    style.outline_palette = kPalette;
    style.outline_colour = kOuterColour;
    style.display_font = 0;
    style.align = 1;
    // The text box runs from x + 12 to x + 84, exactly between the two upright bars.
    layer.push_text(widget_layer, {x + 12.0f, y + 1.0f, 72.0f, 29.0f}, text, style);
}

}  // namespace vantrel::locale
