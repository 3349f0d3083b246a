/*
 * Turns a sprite layer into lines of text that a test can compare. layer_dump goes through the
 * slots, the widgets and the fans in that order and returns one string for each entry, without
 * line ends. Widgets pass through widget_text, which picks the wording by the kind held in the
 * variant and calls item_text for the parts of a legend.
 */
#include "vantrel/testkit/layer_dump.hpp"

#include <fmt/format.h>

namespace vantrel::testkit {

namespace {

using sprites::GlyphShape;
using sprites::LegendItem;
using sprites::WidgetKind;

std::string rgb(const sprites::Rgb& c) { return fmt::format("{},{},{}", c.r, c.g, c.b); }

std::string item_text(const LegendItem& item) {
    if (const auto* t = std::get_if<LegendItem::Text>(&item.value)) return fmt::format("text '{}'", t->text);
    if (const auto* g = std::get_if<LegendItem::Gap>(&item.value)) return fmt::format("gap {}", g->value);
    // Text and Gap have been ruled out, so this expects a Glyph; std::get throws if the variant
    // holds anything else.
    const auto& glyph = std::get<LegendItem::Glyph>(item.value);
    std::string shape;
    if (std::holds_alternative<GlyphShape::Face>(glyph.shape.value)) shape = "face";
    else if (std::holds_alternative<GlyphShape::Pill>(glyph.shape.value)) shape = "pill";
    else if (std::holds_alternative<GlyphShape::Stick>(glyph.shape.value)) shape = "stick";
    else {
        shape = "dpad";
        const char* arms[] = {"up", "down", "left", "right"};
        const auto& pad = std::get<GlyphShape::DPad>(glyph.shape.value);
        std::string lit;
        // The arrows must be in the order of the arms array. With up and left lit the result is
        // "dpad lit up,left", and with no arrow lit it is "dpad lit none".
        for (std::size_t i = 0; i < 4; ++i)
            if (pad.arrows[i] == sprites::ArrowState::Lit) lit += lit.empty() ? arms[i] : fmt::format(",{}", arms[i]);
        shape += " lit " + (lit.empty() ? std::string("none") : lit);
    }
    return fmt::format("glyph '{}' {} fill {} ink {}", glyph.label, shape, rgb(glyph.fill), rgb(glyph.ink));
}

std::string widget_text(const WidgetKind& kind) {
    // One overload for each widget kind, none of them generic, so a kind added to the variant
    // fails to compile until it has a text here.
    struct Visitor {
        std::string operator()(const WidgetKind::Fill& f) const { return fmt::format("fill {},{}", f.palette, f.colour); }
        std::string operator()(const WidgetKind::Marker& m) const {
            return fmt::format("marker {},{}", m.palette, m.colour);
        }
        std::string operator()(const WidgetKind::Sprite& s) const {
            return fmt::format("sprite {} pal {} scale {}", s.tbl, s.palette, s.scale);
        }
        std::string operator()(const WidgetKind::Text& t) const { return fmt::format("text '{}'", t.text); }
        std::string operator()(const WidgetKind::Legend& l) const {
            std::string out = l.style.size ? fmt::format("legend size {}", *l.style.size) : std::string("legend");
            for (const LegendItem& item : l.items) out += ": " + item_text(item);
            return out;
        }
        std::string operator()(const WidgetKind::Picture& p) const {
            // Gives just the dimensions, so two pictures of equal size but different pixels
            // produce the same text.
            return p.picture ? fmt::format("picture {}x{}", p.picture->width, p.picture->height) : "picture none";
        }
    };
    return std::visit(Visitor{}, kind.value);
}

}  // namespace

std::string slot_line(std::size_t n, const sprites::Slot& s) {
    return fmt::format("slot {}: sprite {} rect {} {} {} {} at {},{} pal {} layer {}{}", n, s.tbl, s.rect[0], s.rect[1],
                       s.rect[2], s.rect[3], s.x, s.y, s.pal, s.layer, s.keep ? " keep" : "");
}

std::vector<std::string> layer_dump(const sprites::SpriteLayer& layer) {
    std::vector<std::string> out;
    // Slots equal to a default Slot are left out, but the others keep their own index. If only
    // slots 0 and 5 are set, the lines read "slot 0" and "slot 5".
    for (std::size_t n = 0; n < layer.slots.size(); ++n)
        if (!(layer.slots[n] == sprites::Slot{})) out.push_back(slot_line(n, layer.slots[n]));
    for (const sprites::Widget& w : layer.widgets)
        out.push_back(fmt::format("widget layer {} box {},{},{},{}: {}", w.layer, w.box[0], w.box[1], w.box[2], w.box[3],
                                  widget_text(w.kind)));
    for (const sprites::Fan& f : layer.fans) {
        std::string line = "fan";
        // Just the first count points are in use; the rest of the array is not printed.
        for (std::size_t i = 0; i < f.count; ++i) line += fmt::format(" {},{}", f.points[i][0], f.points[i][1]);
        // The width of 10 includes the "0x", which leaves eight digits: 0xff is printed as
        // 0x000000ff.
        out.push_back(line + fmt::format(" argb {:#010x}", f.argb));
    }
    return out;
}

}  // namespace vantrel::testkit
