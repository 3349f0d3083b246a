#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <initializer_list>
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
    struct Case {
        const char* name;
        DrawnStyle style;
        std::size_t stroke = 3;
        std::optional<LetteringStyle> expect = {};
        const char* text = "HE";
    };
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
        // Thicker than three pixels is no outline: the lettering is flat (on a block, so
        // that the fill outnumbers the ring).
        {"ring of 4 px", {kFill, DrawnRing{kOutline, 4}, {}, {}}, 5, LetteringStyle{kOutline, {}, {}, {}, kFill}, "#"},
    };
    for (const Case& c : cases) {
        LetteringSpec spec;
        spec.style = c.style;
        spec.stroke = c.stroke;
        spec.text = c.text;
        const testkit::LetteringArt art = testkit::draw_lettering(spec);
        const auto got = detect_lettering_style(art.pixels, art.width, art.height);
        EXPECT_EQ(describe(got), describe(c.expect ? *c.expect : as_detected(art))) << c.name;
    }
}

// A raster of w × h zeros with rectangles of colours painted in order.
struct Paint {
    std::size_t x, y, w, h;
    std::uint8_t colour;
};
std::vector<std::uint8_t> painted(std::size_t w, std::size_t h, std::initializer_list<Paint> rects) {
    std::vector<std::uint8_t> px(w * h);
    for (const Paint& r : rects)
        for (std::size_t y = r.y; y < r.y + r.h; ++y)
            for (std::size_t x = r.x; x < r.x + r.w; ++x) px[y * w + x] = r.colour;
    return px;
}

// A block of 5 with its plain shadow of 3 one pixel down and right: an L of bw + bh − 1 pixels.
std::vector<Paint> block_with_shadow(std::size_t x, std::size_t y, std::size_t bw, std::size_t bh) {
    return {{x + 1, y + 1, bw, bh, 3}, {x, y, bw, bh, 5}};
}

TEST(LetteringStyle, RanksOnlyColoursOfEightPixelsAndFourPercent) {
    struct Case {
        const char* name;
        std::size_t w, h;
        std::vector<Paint> rects;
        std::string style;
    };
    const auto with = [](std::vector<Paint> a, std::initializer_list<Paint> b) {
        a.insert(a.end(), b);
        return a;
    };
    const Case cases[] = {
        {"shadow of 8 px", 12, 12, block_with_shadow(2, 2, 5, 4), "fill 5 second 3 shadow 1,1 colour 3"},
        {"shadow of 7 px", 12, 12, block_with_shadow(2, 2, 4, 4), "fill 5 second 3"},
        // A one-pixel ring of 9 around a square of 5: 364 of 8464 pixels (4.3 %) at 90 × 90,
        // 404 of 10404 (3.9 %) at 100 × 100.
        {"ring at 4.3 %", 96, 96, {{2, 2, 92, 92, 9}, {3, 3, 90, 90, 5}}, "fill 5 second 9 outline 9/1"},
        {"ring at 3.9 %", 106, 106, {{2, 2, 102, 102, 9}, {3, 3, 100, 100, 5}}, "fill 5 second 9"},
        // An ink of 20 % is a fill (20 of 92 pixels) ...
        {"ink at 21.7 %", 30, 12, with(block_with_shadow(2, 2, 5, 4), {{18, 2, 8, 8, 7}}),
         "fill 5 second 3 shadow 1,1 colour 3"},
        // ... one of 15.6 % (20 of 128) is not.
        {"ink at 15.6 %", 30, 14, with(block_with_shadow(2, 2, 5, 4), {{18, 2, 10, 10, 7}}), "fill 7 second 5"},
        // A square of 5 against the left edge with a ring of 9 on the other sides: its left
        // column touches the outside, 1 / w of the fill.
        {"10 % of the fill open", 14, 14, {{0, 1, 11, 12, 9}, {0, 2, 10, 10, 5}}, "fill 5 second 9 outline 9/1"},
        {"11 % of the fill open", 13, 14, {{0, 1, 10, 12, 9}, {0, 2, 9, 10, 5}}, "fill 5 second 9"},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> px(c.w * c.h);
        for (const Paint& r : c.rects)
            for (std::size_t y = r.y; y < r.y + r.h; ++y)
                for (std::size_t x = r.x; x < r.x + r.w; ++x) px[y * c.w + x] = r.colour;
        EXPECT_EQ(describe(detect_lettering_style(px, c.w, c.h)), c.style) << c.name;
    }
}

TEST(LetteringStyle, EmptyAndSingleColourRasters) {
    EXPECT_FALSE(detect_lettering_style(std::vector<std::uint8_t>(12), 4, 3));
    EXPECT_FALSE(detect_lettering_style({}, 0, 7));
    EXPECT_EQ(describe(detect_lettering_style(std::vector<std::uint8_t>(12, 4), 4, 3)), "fill 4");
    // Two pixels of 6 are never ranked, but they are the second colour.
    EXPECT_EQ(describe(detect_lettering_style(painted(6, 6, {{0, 0, 6, 6, 4}, {0, 0, 2, 1, 6}}), 6, 6)),
              "fill 4 second 6");
}

TEST(LetteringStyleDeathTest, APixelCountOtherThanTheSizeStops) {
    EXPECT_DEATH(detect_lettering_style(std::vector<std::uint8_t>(11), 4, 3), "lettering grid size");
}

TEST(LetteringStyle, SweptOffsetsGoByRowsThenColumns) {
    using O = std::vector<std::pair<std::int32_t, std::int32_t>>;
    EXPECT_EQ(swept_offsets(2, -1), (O{{0, -1}, {1, -1}, {2, -1}, {1, 0}, {2, 0}}));
    EXPECT_EQ(swept_offsets(-1, 1), (O{{-1, 0}, {-1, 1}, {0, 1}}));
    EXPECT_EQ(swept_offsets(0, 0), O{});
}

TEST(GridCandidate, PrefersTheNearestAmongTheNearBest) {
    const float best = 1.0f;
    const float edge = best + -0.05f;
    const float below = std::nextafter(edge, 0.0f);
    struct Case {
        const char* name;
        std::vector<GridCandidate> list;
        std::optional<GridCandidate> kept;
    };
    const GridCandidate far{best, 0, 2, 0, 1}, diag{edge, 0, 1, 1, 2}, near{0.97f, 0, 1, 0, 3};
    const Case cases[] = {
        {"exactly best - 0.05 qualifies", {far, diag}, diag},
        {"just below does not", {far, {below, 0, 1, 1, 2}}, far},
        {"(1, 1) beats (2, 0)", {{0.99f, 0, 2, 0, 1}, {best, 0, 1, 1, 2}}, GridCandidate{best, 0, 1, 1, 2}},
        {"(1, 0) beats (1, 1) on the sum", {diag, near}, near},
        {"kind 1 loses to kind 0", {{best, 1, 1, 0, 1}, {0.96f, 0, -4, 4, 2}}, GridCandidate{0.96f, 0, -4, 4, 2}},
        {"kind 2 never qualifies", {{best, 2, 0, 0, 1}}, std::nullopt},
        {"kind 2 is passed over", {{best, 2, 0, 0, 1}, {0.98f, 1, 3, 3, 2}}, GridCandidate{0.98f, 1, 3, 3, 2}},
        {"a full tie keeps the earlier", {{0.98f, 0, 1, -1, 1}, {best, 0, -1, 1, 2}}, GridCandidate{0.98f, 0, 1, -1, 1}},
        {"an empty list gives none", {}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(pick_grid_candidate(c.list, best), c.kept) << c.name;
}

// An H (symmetric under a half turn) with a shadow of 3 at (2, 1) and its mirror image, a
// shadow of 4 at (−2, −1): both colours score exactly alike.
TEST(LetteringStyle, EqualShadowScoresGoToTheEarlierPairButTheLaterOutlinedColour) {
    struct Case {
        const char* name;
        std::optional<DrawnRing> outline;
        std::string style;
    };
    const Case cases[] = {
        {"flat: the earlier ink-shadow pair", std::nullopt, "fill 5 second 3 shadow 2,1 colour 3"},
        {"outlined: the later colour", DrawnRing{kOutline, 1}, "fill 5 second 9 outline 9/1 shadow -2,-1 colour 4"},
    };
    for (const Case& c : cases) {
        LetteringSpec spec;
        spec.text = "H";
        spec.style = {kFill, c.outline, {}, DrawnShadow{false, 2, 1, kShadow}};
        testkit::LetteringArt art = testkit::draw_lettering(spec);
        const std::vector<std::uint8_t> silhouette =
            testkit::square_dilation(art.strokes, art.width, art.height, c.outline ? c.outline->px : 0);
        for (std::size_t y = 0; y + 1 < art.height; ++y)
            for (std::size_t x = 0; x + 2 < art.width; ++x)
                if (silhouette[(y + 1) * art.width + x + 2] && art.pixels[y * art.width + x] == 0)
                    art.pixels[y * art.width + x] = 4;
        EXPECT_EQ(describe(detect_lettering_style(art.pixels, art.width, art.height)), c.style) << c.name;
    }
}

// Three bars of 5 in an outline of 9 and an outer ring of 12, the rings' right sides covered by
// a shadow of 3 at (2, 0). The ring is there to find, but outlined lettering with a shadow never
// reports one.
TEST(LetteringStyle, AShadowEndsTheSearchBeforeTheOuterRing) {
    const std::size_t w = 40, h = 20;
    std::vector<std::uint8_t> px(w * h);
    for (std::size_t k = 0; k < 3; ++k) {
        const std::size_t x = 4 + 12 * k;
        const std::vector<std::uint8_t> bar = painted(
            w, h, {{x - 2, 2, 8, 16, kOuter}, {x + 5, 3, 2, 14, kShadow}, {x - 1, 3, 6, 14, kOutline}, {x, 4, 4, 12, kFill}});
        for (std::size_t i = 0; i < px.size(); ++i)
            if (bar[i]) px[i] = bar[i];
    }
    const LetteringRaster raster{px, w, h};
    const auto in_silhouette = [](std::int32_t x, std::int32_t y) {
        return y >= 3 && y < 17 && x >= 3 && (x - 3) % 12 < 6;
    };
    const std::uint8_t outer_only[] = {kOuter};
    EXPECT_EQ(find_outline(raster, in_silhouette, outer_only, 0.6f, 2), (LetteringOutline{kOuter, 1}));

    const auto got = detect_lettering_style(px, w, h);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->outline, (LetteringOutline{kOutline, 1}));
    EXPECT_EQ(got->shadow, (LetteringShadow{false, 2, 0, kShadow}));
    EXPECT_FALSE(got->outer);
}

}  // namespace
}  // namespace vantrel::lettering
