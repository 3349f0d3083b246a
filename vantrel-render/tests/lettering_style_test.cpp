#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "vantrel/lettering/grid_candidate.hpp"
#include "vantrel/lettering/style.hpp"
#include "vantrel/testkit/lettering_art.hpp"

namespace vantrel::lettering {
namespace {

using testkit::DrawnRing;
using testkit::DrawnShadow;
using testkit::DrawnStyle;
using testkit::LetteringSpec;

constexpr std::uint8_t kFill = 5, kOutline = 9, kOuter = 12, kShadow = 3;

std::string describe(const std::optional<LetteringStyle>& s) {
    if (!s) return "none";
    std::string out = "fill " + std::to_string(s->fill);
    if (s->second) out += " second " + std::to_string(*s->second);
    if (s->outline) out += " outline " + std::to_string(s->outline->colour) + "/" + std::to_string(s->outline->px);
    if (s->outer) out += " outer " + std::to_string(s->outer->colour) + "/" + std::to_string(s->outer->px);
    if (s->shadow)
        out += std::string(s->shadow->swept ? " swept " : " shadow ") + std::to_string(s->shadow->dx) + "," +
               std::to_string(s->shadow->dy) + " colour " + std::to_string(s->shadow->colour);
    return out;
}

// The style a picture was drawn with, as detection reports it; `second` is what the style
// says it is for each kind of lettering.
LetteringStyle as_detected(const testkit::LetteringArt& art) {
    const DrawnStyle& d = art.style;
    LetteringStyle s;
    s.fill = d.fill;
    if (d.outline) s.outline = LetteringOutline{d.outline->colour, d.outline->px};
    if (d.outer) s.outer = LetteringOutline{d.outer->colour, d.outer->px};
    if (d.shadow) s.shadow = LetteringShadow{d.shadow->swept, d.shadow->dx, d.shadow->dy, d.shadow->colour};
    if (d.shadow && !d.outline) {
        s.second = d.shadow->colour;
    } else {
        // The most frequent colour other than the fill, the higher index on ties.
        std::array<std::size_t, 256> count{};
        for (std::uint8_t v : art.pixels) ++count[v];
        for (std::size_t i = 1; i < 256; ++i)
            if (i != d.fill && count[i] != 0 && (!s.second || count[i] >= count[*s.second]))
                s.second = static_cast<std::uint8_t>(i);
    }
    return s;
}

TEST(LetteringStyle, DetectsTheStyleTheLetteringWasDrawnWith) {
    struct Case { const char* name; DrawnStyle style; std::size_t stroke = 3; };
    const Case cases[] = {
        {"flat", {kFill, {}, {}, {}}},
        {"plain shadow (2, 1)", {kFill, {}, {}, DrawnShadow{false, 2, 1, kShadow}}},
        // On strokes thicker than the offset a swept shadow is a plain one to the detection.
        {"swept shadow (2, 2)", {kFill, {}, {}, DrawnShadow{true, 2, 2, kShadow}}, 1},
        {"outline 1", {kFill, DrawnRing{kOutline, 1}, {}, {}}},
        {"outline 2", {kFill, DrawnRing{kOutline, 2}, {}, {}}},
        {"outline 3", {kFill, DrawnRing{kOutline, 3}, {}, {}}},
        {"outline 1 and outer ring 2", {kFill, DrawnRing{kOutline, 1}, DrawnRing{kOuter, 2}, {}}},
        {"outline 1 and shadow (2, 1)", {kFill, DrawnRing{kOutline, 1}, {}, DrawnShadow{false, 2, 1, kShadow}}},
    };
    for (const Case& c : cases) {
        LetteringSpec spec;
        spec.style = c.style;
        spec.stroke = c.stroke;
        const testkit::LetteringArt art = testkit::draw_lettering(spec);
        const auto got = detect_lettering_style(art.pixels, art.width, art.height);
        EXPECT_EQ(describe(got), describe(as_detected(art))) << c.name;
    }
}

}  // namespace
}  // namespace vantrel::lettering
