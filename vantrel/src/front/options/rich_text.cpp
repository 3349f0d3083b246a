#include <array>

#include "vantrel/front/menu.hpp"

namespace vantrel::front {

namespace {

constexpr sprites::Rgb kWhite{255, 255, 255};
constexpr sprites::Rgb kSlate{90, 94, 102};
constexpr sprites::Rgb kBar{60, 63, 68};

// By the code's low byte; 0 and 1 are the direction pad.
constexpr std::array<ButtonGlyph, 15> kGlyphs{{
    {0, "", 0, kSlate, kWhite},
    {1, "", 1, kSlate, kWhite},
    {2, "A", cap_shape::round, {92, 184, 45}, kWhite},
    {3, "B", cap_shape::round, {226, 58, 49}, kWhite},
    {4, "X", cap_shape::round, {42, 119, 224}, kWhite},
    {5, "Y", cap_shape::round, {242, 192, 30}, {42, 34, 8}},
    {6, "LB", cap_shape::bar, kBar, kWhite},
    {7, "RB", cap_shape::bar, kBar, kWhite},
    {8, "LT", cap_shape::bar, kBar, kWhite},
    {9, "RT", cap_shape::bar, kBar, kWhite},
    {10, "Menu", cap_shape::bar, kBar, kWhite},
    {11, "View", cap_shape::bar, kBar, kWhite},
    {12, "", 12, kSlate, kWhite},
    {13, "L", cap_shape::stick, kSlate, kWhite},
    {14, "R", cap_shape::stick, kSlate, kWhite},
}};

}  // namespace

ButtonGlyph button_glyph(std::uint32_t code) {
    const std::uint32_t low = code & 0xFFu;
    if (low <= 1) {
        ButtonGlyph g = kGlyphs[low];
        g.code = code;
        return g;
    }
    return low < kGlyphs.size() ? kGlyphs[low] : kGlyphs[kGlyphA];
}

std::vector<TextRun>& push_button_run(std::vector<TextRun>& runs, std::uint32_t code) {
    const ButtonGlyph g = button_glyph(code);
    runs.push_back({TextRun::Button{g.code, std::string(g.label), g.fill, g.ink}});
    return runs;
}

std::vector<TextRun>& push_plain_run(std::vector<TextRun>& runs, std::string text) {
    runs.push_back({TextRun::Plain{std::move(text)}});
    return runs;
}

std::vector<TextRun>& push_gap_run(std::vector<TextRun>& runs, float width) {
    runs.push_back({TextRun::Gap{width}});
    return runs;
}

std::vector<sprites::LegendItem> legend_items(std::span<const TextRun> runs) {
    using sprites::GlyphShape;
    using sprites::LegendItem;
    std::vector<LegendItem> out;
    out.reserve(runs.size());
    for (const TextRun& run : runs) {
        if (const auto* p = std::get_if<TextRun::Plain>(&run.value)) {
            out.push_back({LegendItem::Text{p->text}});
        } else if (const auto* g = std::get_if<TextRun::Gap>(&run.value)) {
            out.push_back({LegendItem::Gap{g->width}});
        } else {
            const auto& b = std::get<TextRun::Button>(run.value);
            const ButtonGlyph glyph = button_glyph(b.code);
            GlyphShape shape;
            switch (glyph.shape) {
            case 0:
            case 1: {
                GlyphShape::DPad pad;
                for (std::size_t arm = 0; arm < 4; ++arm)
                    pad.arrows[arm] = ((b.code >> (8 * arm)) & 0xFFu) != 0 ? sprites::ArrowState::Lit
                                                                          : sprites::ArrowState::Dim;
                shape.value = pad;
                break;
            }
            case cap_shape::round: shape.value = GlyphShape::Face{}; break;
            case cap_shape::stick: shape.value = GlyphShape::Stick{}; break;
            // Bars and the unlabelled code 12 are drawn as a bar.
            default: shape.value = GlyphShape::Pill{}; break;
            }
            out.push_back({LegendItem::Glyph{b.label, shape, b.fill, b.ink}});
        }
    }
    return out;
}

void push_rich_text(sprites::SpriteLayer& layer, std::uint8_t layer_index, std::array<float, 4> box,
                    std::span<const TextRun> runs, float size) {
    sprites::WidgetKind::Legend legend;
    legend.style.size = size;
    legend.items = legend_items(runs);
    layer.push_widget(layer_index, box, sprites::WidgetKind{std::move(legend)});
}

void push_rich_text(sprites::SpriteLayer& layer, std::uint8_t layer_index, std::array<float, 4> box,
                    std::span<const TextRun> runs, float size, TextColourCode colour) {
    sprites::WidgetKind::Legend legend;
    legend.style.size = size;
    legend.style.palette = colour[0];
    legend.style.colour = colour[1];
    legend.items = legend_items(runs);
    layer.push_widget(layer_index, box, sprites::WidgetKind{std::move(legend)});
}

void push_menu_text(sprites::SpriteLayer& layer, std::uint8_t layer_index, std::array<float, 4> box,
                    std::string_view text, float size, TextColourCode colour, std::optional<TextColourCode> outline) {
    sprites::TextStyle style;
    style.size = size;
    style.palette = colour[0];
    style.colour = colour[1];
    if (outline) {
        style.outline = 1;
        style.outline_palette = (*outline)[0];
        style.outline_colour = (*outline)[1];
    }
    layer.push_text(layer_index, box, text, style);
}

void push_menu_box(sprites::SpriteLayer& layer, std::uint8_t layer_index, std::array<float, 4> box,
                   TextColourCode colour) {
    layer.push_widget(layer_index, box, sprites::WidgetKind{sprites::WidgetKind::Fill{colour[0], colour[1]}});
}

}  // namespace vantrel::front
