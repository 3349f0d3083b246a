#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "vantrel/lettering/analysis.hpp"
#include "vantrel/text_audit/audit.hpp"

namespace vantrel::text_audit {
namespace {

using lettering::EntryPart;
using lettering::PixelRect;

struct Art {
    std::size_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(width * height);

    Art& rect(std::size_t x0, std::size_t y0, std::size_t x1, std::size_t y1, std::uint8_t v) {
        for (std::size_t y = y0; y < y1; ++y)
            for (std::size_t x = x0; x < x1; ++x) pixels[y * width + x] = v;
        return *this;
    }
    Art& set(std::size_t x, std::size_t y, std::uint8_t v) { return rect(x, y, x + 1, y + 1, v); }
};

EntryPart region_part(PixelRect r, lettering::BoxStyle style = lettering::BoxStyle::Auto) {
    EntryPart p;
    p.text = "Go";
    p.region = r;
    p.style = style;
    return p;
}

std::optional<PartAudit> run(const EntryPart& part, const Art& art, std::span<const std::uint64_t> boxes = {}) {
    return audit(part, boxes, art.pixels, art.width, art.height);
}

template <class T>
const T* find(const PartAudit& a) {
    for (const Finding& f : a.findings)
        if (const T* t = std::get_if<T>(&f)) return t;
    return nullptr;
}

std::vector<FindingKind> kinds(const PartAudit& a) {
    std::vector<FindingKind> out;
    for (const Finding& f : a.findings) out.push_back(kind_of(f));
    return out;
}

TEST(TextAudit, ARegionMissingTheArtGivesNone) {
    const Art blank{20, 10};
    EXPECT_FALSE(run(region_part({20, 0, 4, 4}), blank));
    EXPECT_FALSE(run(region_part({0, 10, 4, 4}), blank));
    EntryPart whole;
    const auto a = run(whole, blank);
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->analysis.boxed);
    EXPECT_TRUE(a->findings.empty());
    EXPECT_EQ(a->analysis.w, 20u);
}

// A one-pixel bar across the right edge of the region (columns 10 to 39), on transparency.
TEST(TextAudit, AShapeAcrossTheEdgeIsLetteringOrIntrudesByItsShare) {
    struct Case {
        const char* name;
        std::size_t bar0, bar1;
        std::vector<std::uint64_t> boxes;
        std::vector<FindingKind> findings;
        std::size_t leftover, intrudes;
    };
    const Case cases[] = {
        {"30 in, 10 out", 10, 50, {}, {FindingKind::Leftover}, 10, 0},
        {"10 in, 30 out", 30, 70, {}, {FindingKind::Intrudes, FindingKind::Sizing}, 0, 10},
        {"20 in, 20 out", 20, 60, {}, {FindingKind::Leftover}, 20, 0},
        {"out pixels in another part's box", 10, 50, {pack_box(40, 8, 10, 4)}, {}, 0, 0},
        {"a box that misses them", 10, 50, {pack_box(40, 12, 10, 4)}, {FindingKind::Leftover}, 10, 0},
    };
    for (const Case& c : cases) {
        const Art art = Art{80, 20}.rect(c.bar0, 10, c.bar1, 11, 9);
        const auto a = run(region_part({10, 0, 30, 20}), art, c.boxes);
        ASSERT_TRUE(a) << c.name;
        EXPECT_EQ(kinds(*a), c.findings) << c.name;
        if (const auto* f = find<Leftover>(*a)) {
            EXPECT_EQ(f->pixels.size(), c.leftover) << c.name;
            EXPECT_EQ(f->bounds, (PixelBox{40, 40 + c.leftover, 10, 11})) << c.name;
        }
        if (const auto* f = find<Intrudes>(*a)) {
            EXPECT_EQ(f->pixels.size(), c.intrudes) << c.name;
            EXPECT_EQ(f->bounds, (PixelBox{30, 40, 10, 11})) << c.name;
        }
        if (const auto* f = find<Sizing>(*a)) {
            EXPECT_EQ(f->ink, (PixelBox{30, 40, 10, 11})) << c.name;
            EXPECT_EQ(f->lettering, std::nullopt) << c.name;
        }
    }
}

TEST(TextAudit, BoxesPackXYWidthAndHeightFromTheLowBits) {
    EXPECT_EQ(pack_box(1, 2, 3, 4), 0x0004'0003'0002'0001u);
    // A raw word, as the caller builds it: x 40, y 8, w 10, h 4.
    const std::uint64_t word = 40u | 8ull << 16 | 10ull << 32 | 4ull << 48;
    const Art art = Art{80, 20}.rect(10, 10, 50, 11, 9);
    EXPECT_TRUE(run(region_part({10, 0, 30, 20}), art, std::vector{word})->findings.empty());
}

// A 3-wide block right of or below the region (columns 10 to 29, rows 5 to 14).
TEST(TextAudit, NearbyShapesSitWithinFourPixelsOnTheLine) {
    struct Case {
        const char* name;
        bool vertical;
        std::size_t x0, y0, x1, y1;
        bool nearby;
    };
    const Case cases[] = {
        {"gap 4", false, 34, 8, 37, 14, true},
        {"gap 5", false, 35, 8, 38, 14, false},
        {"touching", false, 30, 8, 33, 14, true},
        {"overlap half the extent", false, 31, 12, 34, 18, true},
        {"overlap under half", false, 31, 13, 34, 19, false},
        {"vertical: below, across the columns", true, 12, 17, 18, 20, true},
        {"vertical: overlap under half", true, 28, 17, 34, 20, false},
    };
    for (const Case& c : cases) {
        const Art art = Art{60, 30}.rect(c.x0, c.y0, c.x1, c.y1, 9);
        EntryPart p = region_part({10, 5, 20, 10});
        p.vertical = c.vertical;
        const auto a = run(p, art);
        ASSERT_TRUE(a) << c.name;
        const auto* f = find<Nearby>(*a);
        ASSERT_EQ(f != nullptr, c.nearby) << c.name;
        if (f) {
            EXPECT_EQ(f->pixels.size(), (c.x1 - c.x0) * (c.y1 - c.y0)) << c.name;
            EXPECT_EQ(f->bounds, (PixelBox{c.x0, c.x1, c.y0, c.y1})) << c.name;
        }
    }
    // In another part's box it is not nearby.
    const Art art = Art{60, 30}.rect(34, 8, 37, 14, 9);
    EXPECT_TRUE(run(region_part({10, 5, 20, 10}), art, std::vector{pack_box(30, 0, 10, 30)})->findings.empty());
}

// A bar of 9 three rows thick (too thick for a rule) across a panel of 7 the art's width, one
// panel pixel left of it: only the run rule can make it frame, when 20 × its length reaches
// 19 × the panel's width. (A run filling all but one column of a narrower panel touches the
// transparent exterior, which makes it frame anyway.)
TEST(TextAudit, LongRunsAcrossThePanelJoinTheFrame) {
    struct Case {
        std::size_t panel_w, run;
        bool frame;
    };
    const Case cases[] = {{40, 38, true}, {41, 38, false}, {41, 39, true}};
    for (const Case& c : cases) {
        const Art art = Art{c.panel_w, 14}.rect(0, 0, c.panel_w, 14, 7).rect(1, 5, 1 + c.run, 8, 9);
        const auto a = run(region_part({0, 1, static_cast<std::uint16_t>(c.panel_w), 12}, lettering::BoxStyle::Boxed), art);
        ASSERT_TRUE(a) << c.panel_w << " " << c.run;
        const auto* border = find<Border>(*a);
        ASSERT_EQ(border != nullptr, c.frame) << c.panel_w << " " << c.run;
        if (border) {
            EXPECT_EQ(border->pixels.size(), 3 * c.run);
        }
    }
}

// A 2-pixel line of 9 just below the region, on a 40-wide panel of 7, and a thin stub inside
// the region touching it: the stub continues the frame only when the line is a rule; else it is
// art mostly outside the region.
TEST(TextAudit, ALongThinLineBesideThePanelIsARule) {
    for (const std::size_t length : {30u, 29u}) {
        const Art art = Art{40, 21}.rect(0, 0, 40, 21, 7).rect(2, 16, 2 + length, 18, 9).rect(20, 10, 21, 16, 9);
        const auto a = run(region_part({5, 2, 30, 14}, lettering::BoxStyle::Boxed), art);
        ASSERT_TRUE(a);
        const auto* border = find<Border>(*a);
        const auto* intrudes = find<Intrudes>(*a);
        if (length == 30) {
            ASSERT_TRUE(border);
            EXPECT_EQ(border->bounds, (PixelBox{20, 21, 10, 16}));
            EXPECT_FALSE(intrudes);
        } else {
            EXPECT_FALSE(border);
            ASSERT_TRUE(intrudes);
            EXPECT_EQ(intrudes->pixels.size(), 6u);
        }
    }
}

// A panel of 7 (columns 0 to 29) on transparency, the region on it (columns 2 to 25), and a
// shape three rows thick leaving the region: outside it, frame is what surrounds the region or
// reaches the transparent exterior; other art there is the lettering's leftover.
TEST(TextAudit, FrameOutsideTheRegion) {
    struct Case {
        const char* name;
        std::size_t shape_end;
        bool ring;
        bool leftover;
    };
    const Case cases[] = {
        {"onto the transparent exterior", 32, false, false},
        {"ending on the panel", 29, false, true},
        {"inside a ring around the region", 29, true, false},
    };
    for (const Case& c : cases) {
        Art art = Art{36, 20}.rect(0, 0, 30, 20, 7).rect(20, 8, c.shape_end, 11, 9);
        if (c.ring) art.rect(1, 1, 29, 2, 5).rect(1, 18, 29, 19, 5).rect(1, 1, 2, 19, 5).rect(28, 1, 29, 19, 5);
        const auto a = run(region_part({2, 2, 24, 16}, lettering::BoxStyle::Boxed), art);
        ASSERT_TRUE(a) << c.name;
        const auto* f = find<Leftover>(*a);
        ASSERT_EQ(f != nullptr, c.leftover) << c.name;
        if (f) {
            EXPECT_EQ(f->bounds, (PixelBox{26, c.shape_end, 8, 11})) << c.name;
        }
        EXPECT_FALSE(find<Intrudes>(*a)) << c.name;
    }
}

// A line three rows thick across the whole art, leaving a panel of 7 onto transparency on both
// sides: where it crosses the region it continues the frame.
TEST(TextAudit, AThickLineCrossingTheRegionBetweenFramePiecesIsFrame) {
    const Art art = Art{40, 20}.rect(3, 0, 37, 20, 7).rect(0, 9, 40, 12, 9);
    const auto a = run(region_part({10, 4, 20, 12}, lettering::BoxStyle::Boxed), art);
    ASSERT_TRUE(a);
    const auto* border = find<Border>(*a);
    ASSERT_TRUE(border);
    EXPECT_EQ(border->bounds, (PixelBox{10, 30, 9, 12}));
    EXPECT_EQ(border->pixels.size(), 60u);
    EXPECT_EQ(border->sides, "lr");  // 3 of 12 rows on each side: a quarter
    // Cut short of the panel's right edge, the right piece stays on the panel and is no frame.
    const Art cut = Art{40, 20}.rect(3, 0, 37, 20, 7).rect(0, 9, 34, 12, 9);
    EXPECT_FALSE(find<Border>(*run(region_part({10, 4, 20, 12}, lettering::BoxStyle::Boxed), cut)));
}

// A panel of 7 filling the region (columns 5 to 24, rows 5 to 16) on transparency; frame
// pieces of 9 touch the transparent exterior.
TEST(TextAudit, BorderSidesNameTheEdgesTheFrameLines) {
    struct Case {
        const char* name;
        std::vector<std::array<std::size_t, 4>> pieces;  // x0, y0, x1, y1
        std::string sides;
    };
    const Case cases[] = {
        // Edges of 20 and 12 pixels: a side needs 5 or 3 frame pixels; the left one has 3.
        {"corner brackets on all four edges",
         {{5, 5, 8, 6}, {5, 5, 6, 7}, {22, 5, 25, 6}, {24, 5, 25, 7}, {5, 16, 8, 17}, {22, 16, 25, 17}, {24, 15, 25, 17}},
         "lrtb"},
        {"a left edge under a quarter",
         {{6, 5, 8, 6}, {5, 6, 6, 7}, {22, 5, 25, 6}, {24, 5, 25, 7}, {5, 16, 8, 17}, {22, 16, 25, 17}, {24, 15, 25, 17}},
         "rtb"},
        {"a line through the middle row", {{5, 10, 25, 11}}, "i"},
        {"single pixels on the edges", {{10, 5, 11, 6}, {5, 12, 6, 13}}, "e"},
    };
    for (const Case& c : cases) {
        Art art = Art{30, 22}.rect(5, 5, 25, 17, 7);
        for (const auto& [x0, y0, x1, y1] : c.pieces) art.rect(x0, y0, x1, y1, 9);
        const auto a = run(region_part({5, 5, 20, 12}, lettering::BoxStyle::Boxed), art);
        ASSERT_TRUE(a) << c.name;
        ASSERT_EQ(a->analysis.background, (std::array<std::uint8_t, 4>{7, 7, 7, 7})) << c.name;
        const auto* border = find<Border>(*a);
        ASSERT_TRUE(border) << c.name;
        EXPECT_EQ(border->sides, c.sides) << c.name;
    }
}

TEST(TextAudit, BackdropFindsAFaceThatIsNotThePattern) {
    struct Case {
        const char* name;
        Art art;
        PixelRect region;
        std::optional<Backdrop> finding;
    };
    // A 6 × 4 region bordered by 7: its interior of 4 × 2 has `n` pixels of 9.
    const auto panel = [](std::size_t n) {
        Art a = Art{6, 4}.rect(0, 0, 6, 4, 7);
        for (std::size_t k = 0; k < n; ++k) a.set(1 + k % 4, 1 + k / 4, 9);
        return a;
    };
    const Case cases[] = {
        {"zero backgrounds, 3 × 3", Art{5, 5}, {1, 1, 3, 3}, Backdrop{255, {0, 0, 0, 0}}},
        {"zero backgrounds, 2 × 5", Art{5, 5}, {1, 0, 2, 5}, std::nullopt},
        {"a face filling exactly half", panel(4), {0, 0, 6, 4}, std::nullopt},
        {"a face filling more than half", panel(5), {0, 0, 6, 4}, Backdrop{9, {7, 7, 7, 7}}},
        {"the pattern filling the interior", panel(0), {0, 0, 6, 4}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto a = run(region_part(c.region, lettering::BoxStyle::Boxed), c.art);
        ASSERT_TRUE(a) << c.name;
        const auto* f = find<Backdrop>(*a);
        ASSERT_EQ(f != nullptr, c.finding.has_value()) << c.name;
        if (f) {
            EXPECT_EQ(*f, *c.finding) << c.name;
        }
    }
}

TEST(TextAudit, OffPanelAndBeyondArtOnlyForBoxedRegions) {
    // A panel of 7 at columns 4 to 15; the region starts two columns left of it.
    const Art art = Art{20, 8}.rect(4, 0, 16, 8, 7);
    const auto boxed = run(region_part({2, 0, 10, 8}, lettering::BoxStyle::Boxed), art);
    ASSERT_TRUE(boxed);
    const auto* off = find<OffPanel>(*boxed);
    ASSERT_TRUE(off);
    EXPECT_EQ(off->bounds, (PixelBox{2, 4, 0, 8}));
    EXPECT_EQ(off->pixels.size(), 16u);
    const auto* beyond = find<BeyondArt>(*boxed);
    ASSERT_TRUE(beyond);
    EXPECT_EQ(beyond->overhang, (std::array<std::size_t, 4>{2, 0, 0, 0}));
    const auto plain = run(region_part({2, 0, 10, 8}, lettering::BoxStyle::Plain), art);
    EXPECT_FALSE(find<OffPanel>(*plain));
    EXPECT_FALSE(find<BeyondArt>(*plain));
}

// Zero pixels on the region's left edge whose four neighbours are painted are holes, not
// exterior, even where they touch the exterior diagonally.
TEST(TextAudit, HolesAndTheExteriorAreFourConnected) {
    for (const bool closed : {true, false}) {
        Art art = Art{12, 12}.rect(2, 0, 12, 12, 7);
        for (const std::size_t y : {1, 4, 6, 8, 10}) {
            art.set(2, y, 0);
            if (closed) art.set(1, y, 9);
        }
        const auto a = run(region_part({2, 0, 10, 12}, lettering::BoxStyle::Boxed), art);
        ASSERT_TRUE(a);
        ASSERT_EQ(a->analysis.background, (std::array<std::uint8_t, 4>{7, 7, 7, 7}));
        const auto* off = find<OffPanel>(*a);
        ASSERT_EQ(off != nullptr, !closed) << closed;
        if (off) {
            EXPECT_EQ(off->pixels.size(), 5u);
        }
    }
}

TEST(TextAudit, ComponentsAreEightConnected) {
    // Two diagonal pixels, and a third touching neither.
    const std::vector<std::uint8_t> mask{1, 0, 0, 0,
                                         0, 1, 0, 1};
    const Components c = label_components(mask, 4, 2);
    EXPECT_EQ(c.count, 2u);
    EXPECT_EQ(c.labels[0], std::optional<std::size_t>(0));
    EXPECT_EQ(c.labels[5], std::optional<std::size_t>(0));
    EXPECT_EQ(c.labels[7], std::optional<std::size_t>(1));
    EXPECT_EQ(c.labels[1], std::nullopt);
    EXPECT_EQ(c.pixels[0].size(), 2u);
}

TEST(TextAudit, AComponentAsLargeAsTheArtFloodsWithoutRecursion) {
    const std::size_t w = 1024, h = 1024;
    const Components c = label_components(std::vector<std::uint8_t>(w * h, 1), w, h);
    EXPECT_EQ(c.count, 1u);
    EXPECT_EQ(c.pixels[0].size(), w * h);
    const Art full = Art{400, 300}.rect(0, 0, 400, 300, 9);
    EXPECT_TRUE(run(region_part({10, 10, 50, 20}, lettering::BoxStyle::Boxed), full));
}

TEST(TextAudit, ResultsDoNotDependOnTheNeighbourOrder) {
    // A boxed panel with a frame line and a rule outside the region (columns 6 to 35, rows 3 to
    // 22), lettering leaving it, a shape mostly outside it and a shape beside it.
    Art art = Art{60, 30}.rect(2, 2, 58, 28, 7);
    art.rect(2, 2, 58, 3, 9).rect(8, 24, 50, 26, 5);
    art.rect(10, 10, 30, 13, 4).rect(30, 11, 39, 12, 4).rect(39, 6, 42, 9, 4).rect(34, 18, 44, 21, 4);
    const EntryPart part = region_part({6, 3, 30, 20}, lettering::BoxStyle::Boxed);
    const auto reference = run(part, art);
    ASSERT_TRUE(reference);
    ASSERT_EQ(kinds(*reference), (std::vector<FindingKind>{FindingKind::Intrudes, FindingKind::Leftover,
                                                           FindingKind::Nearby, FindingKind::Sizing}));
    NeighbourOrder order = default_neighbour_order;
    std::mt19937 rng(29);
    for (int k = 0; k < 12; ++k) {
        std::shuffle(order.begin(), order.end(), rng);
        const auto a = audit(part, {}, art.pixels, art.width, art.height, order);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->findings, reference->findings) << k;
    }
}

TEST(TextAudit, FindingNames) {
    const std::vector<std::string> names{"leftover", "intrudes", "nearby", "border",
                                         "off-panel", "beyond-art", "backdrop", "sizing"};
    for (std::size_t k = 0; k < names.size(); ++k)
        EXPECT_EQ(finding_name(static_cast<FindingKind>(k)), names[k]);
    EXPECT_EQ(kind_of(Finding{Sizing{}}), FindingKind::Sizing);
    EXPECT_EQ(kind_of(Finding{Leftover{}}), FindingKind::Leftover);
}

TEST(TextAuditDeathTest, ArtShorterThanItsSizeStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<std::uint8_t> art(19);
    EXPECT_DEATH(audit(EntryPart{}, {}, art, 5, 4), "art shorter than width × height");
    EXPECT_DEATH(label_components(art, 5, 4), "mask shorter than width × height");
}

}  // namespace
}  // namespace vantrel::text_audit
