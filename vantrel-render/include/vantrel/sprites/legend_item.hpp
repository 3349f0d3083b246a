#pragma once
// The items of a legend widget: controller glyphs, words and gaps. Data only; the legend's
// layout measures them (text/renderer.hpp) and the compositors draw them.

#include <array>
#include <cstdint>
#include <string>
#include <variant>

namespace vantrel::sprites {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
};

enum class ArrowState : std::uint8_t { Dim, Lit };

// The picture of a control, in this order of cases.
struct GlyphShape {
    struct Face {};   // circular face button
    struct Pill {};   // rounded bar: shoulder, trigger, menu and view buttons; carries its label
    struct DPad {
        std::array<ArrowState, 4> arrows{};  // up, down, left, right
    };
    struct Stick {};  // thumbstick
    std::variant<Face, Pill, DPad, Stick> value;
};

struct LegendItem {
    struct Glyph {
        std::string label;  // the lettering on it ("A", "LB", "Menu"; empty for the pad)
        GlyphShape shape;
        Rgb fill;           // body colour
        Rgb ink;            // lettering and lit arrows
    };
    struct Text {
        std::string text;
    };
    struct Gap {
        float value = 0.0f;  // empty space of value × size
    };
    std::variant<Glyph, Text, Gap> value;
};

}  // namespace vantrel::sprites
