/*
 * Builds synthetic sprite screens: a layer of slots, widgets, text, pictures and fans, paired with
 * a bank of generated tiles, tile maps and the caller's fonts. One builder per family writes into
 * a SpriteLayer, and the kFamilies table drives the list of names, the grid of screens and the one
 * crowded screen that stacks the families. Layer and bank have to agree: the paper palette goes
 * into the layer while its pixels go into the bank, and the translated parts are sized for the
 * layer's scale. Pattern tiles, colours and pictures come from fixed formulas without a random
 * source.
 */
#include "vantrel/testkit/synth_screens.hpp"

#include <array>
#include <cstdint>
#include <fmt/format.h>
#include <stdexcept>

#include "vantrel/formats/cg_art.hpp"
#include "vantrel/sprites/slot_draw.hpp"
#include "vantrel/testkit/paper_art.hpp"

namespace vantrel::testkit {

namespace {

using sprites::ArrowState;
using sprites::GlyphShape;
using sprites::LegendItem;
using sprites::SpriteLayer;
using sprites::TextStyle;
using sprites::WidgetKind;

constexpr std::uint16_t kPatternTiles = 30;   // ids 1 … 30
// Must stay kPatternTiles + 1: screen_bank appends the paper tiles right after the pattern tiles,
// and the paper map counts up from this id.
constexpr std::uint16_t kPaperFirst = 31;     // the paper art's 80 tiles
constexpr std::uint8_t kPaperPalette = 5;
// set_palettes leaves this one out, so whatever is drawn with it meets a palette whose set flag
// was not raised.
constexpr std::uint8_t kUnsetPalette = 4;
const paper::PaperParams kPaperParams{0, 32, 16, 8, 1, 4};

// Gives a slanted ramp of indices 1 to 61 with holes of index 0. In tile 1 the pixel x = 2, y = 1
// is a hole, since 6 + 5 + 7 = 18 divides by 9, while x = 0, y = 0 gets 1 + 5 = 6.
CgTile pattern_tile(std::uint32_t t) {
    CgTile tile{};
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 16; ++x)
            tile[y * 16 + x] =
                (x * 3 + y * 5 + t * 7) % 9 == 0 ? 0 : static_cast<std::uint8_t>(1 + (x + 2 * y + 5 * t) % 61);
    return tile;
}

// Lists the tiles row by row, with id called as (column, row). For 2 by 2 and 1 + c + 2 * r that
// makes 1, 2, 3, 4.
ArtEntry entry(std::uint8_t cols, std::uint8_t rows, auto id) {
    ArtEntry e;
    e.cols = cols;
    e.rows = rows;
    for (std::uint32_t r = 0; r < rows; ++r)
        for (std::uint32_t c = 0; c < cols; ++c) e.tiles.push_back(static_cast<std::uint16_t>(id(c, r)));
    return e;
}

// The casts wrap each channel modulo 256. The multipliers are odd, so a channel takes 256
// different values over the indices, and p only shifts them: index 7 of palette 1 has 259 + 11 =
// 270, stored as 14.
std::array<std::uint32_t, 256> palette_colours(std::uint32_t p) {
    std::array<std::uint32_t, 256> c{};
    for (std::uint32_t i = 0; i < 256; ++i)
        c[i] = palette_word(static_cast<std::uint8_t>(i * 37 + p * 11), static_cast<std::uint8_t>(i * 91 + p * 5),
                            static_cast<std::uint8_t>(i * 53 + p * 29));
    return c;
}

// Made on first use and then kept, so the palette that set_palettes copies and the pixels that
// screen_bank cuts into tiles come from the same picture.
const PaperArtPicture& paper_picture() {
    static const PaperArtPicture art = gradient_paper_art(640, 32, 7);
    return art;
}

text::Plane plane(std::vector<std::uint8_t> v) {
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(v));
}

// Replaces the lettered map, 32 by 16 pixels at scale 1, with two parts that touch but do not
// overlap: x 4 to 21 and x 22 to 29. Positions and sizes grow with s, so at s = 2 the first part
// is 36 by 20 at (8, 4).
sprites::BankTranslation translation_for(std::size_t s) {
    using text::TranslatedPart;
    const auto u = static_cast<std::uint16_t>(s);
    std::vector<TranslatedPart> parts;
    {
        TranslatedPart p;
        p.area = {static_cast<std::uint16_t>(4 * u), static_cast<std::uint16_t>(2 * u), static_cast<std::uint16_t>(18 * u),
                  static_cast<std::uint16_t>(10 * u)};
        const std::size_t w = p.area.w, h = p.area.h;
        std::vector<std::uint8_t> base(w * h), cov(w * h);
        for (std::size_t j = 0; j < h; ++j)
            for (std::size_t i = 0; i < w; ++i) {
                base[j * w + i] = (i == 0 || j == 0 || i + 1 == w || j + 1 == h) ? 9 : 0;
                // Full coverage on a slanted grid, elsewhere a ramp that wraps past 255: i = 17, j
                // = 3 gives 20 * 13 = 260, stored as 4.
                cov[j * w + i] = (i * 7 + j * 3) % 5 == 0 ? 255 : static_cast<std::uint8_t>((i + j) * 13);
            }
        p.base = plane(base);
        p.coverage = plane(cov);
        // A single ink index for the whole part; the second part brings an index per pixel in
        // ink_plane instead.
        p.ink_index = 12;
        parts.push_back(std::move(p));
    }
    {
        TranslatedPart p;
        p.area = {static_cast<std::uint16_t>(22 * u), static_cast<std::uint16_t>(3 * u), static_cast<std::uint16_t>(8 * u),
                  static_cast<std::uint16_t>(8 * u)};
        const std::size_t w = p.area.w, h = p.area.h;
        std::vector<std::uint8_t> base(w * h, 0), cov(w * h), ink(w * h);
        for (std::size_t j = 0; j < h; ++j)
            for (std::size_t i = 0; i < w; ++i) {
                // Runs from 0 at the left edge to exactly 255 at the right. The width is 8 * s, so
                // the divisor is at least 7 from scale 1 on.
                cov[j * w + i] = static_cast<std::uint8_t>(i * 255 / (w - 1));
                ink[j * w + i] = static_cast<std::uint8_t>((i + j) % 3);
            }
        p.base = plane(base);
        p.coverage = plane(cov);
        p.ink_plane = plane(ink);
        parts.push_back(std::move(p));
    }
    text::TranslationTable table;
    table.multiple = s;
    // Keyed by the map and the rectangle of all its 2 by 1 tiles. parts_family draws this map with
    // the rectangle left at zero, spelled out, and cut to one column.
    table.parts[{static_cast<std::uint16_t>(screen_art::lettered), 0, 0, 2, 1}] =
        std::make_shared<const std::vector<TranslatedPart>>(std::move(parts));
    return {std::move(table), s};
}

void set_palettes(SpriteLayer& layer) {
    for (std::uint32_t p : {0u, 1u, 2u, 3u, 200u}) {
        layer.palettes[p].set = 1;
        layer.palettes[p].colours = palette_colours(p);
    }
    // The paper tiles hold indices into their picture's own palette, so the formula colours would
    // not fit them.
    layer.palettes[kPaperPalette].set = 1;
    layer.palettes[kPaperPalette].colours = paper_picture().palette;
}

// Slots and anchors are parallel arrays, so both are written for index i, and an omitted anchor
// puts 0 there. The rectangle is first column, first row, columns, rows: {1, 0, 2, 1} takes the
// last two tiles of the three-tile strip.
void place(SpriteLayer& l, std::size_t i, std::int16_t tbl, std::int16_t x, std::int16_t y, std::uint8_t layer,
           std::uint8_t pal, std::array<std::uint8_t, 4> rect = {}, sprites::Anchor anchor = 0) {
    auto& s = l.slots[i];
    s.tbl = tbl;
    s.x = x;
    s.y = y;
    s.layer = layer;
    s.pal = pal;
    s.rect = rect;
    l.anchors[i] = anchor;
}

void fill_widget(SpriteLayer& l, std::uint8_t layer, std::array<float, 4> box, std::uint8_t pal, std::uint8_t colour) {
    l.push_widget(layer, box, WidgetKind{WidgetKind::Fill{pal, colour}});
}

// Slot numbers do not collide between families: 0 and 5 to 13 here, then 20 to 23, 30 and 31, 40,
// 50 to 52, 60 and 61. busy_screen depends on that, as it runs the builders on one layer, where a
// reused number would overwrite a slot.
void slots_family(SpriteLayer& l) {
    place(l, 0, screen_art::small, 100, 100, 0, 1);
    place(l, 5, screen_art::small, 110, 108, 0, 2);
    place(l, 6, screen_art::strip, 90, 95, 1, 3);
    place(l, 7, screen_art::strip, 120, 90, 2, 200, {1, 0, 2, 1});
    place(l, 8, screen_art::small, 80, 120, 3, 1, {0, 1, 2, 1});
    place(l, 9, screen_art::small, 60, 60, 3, kUnsetPalette);
    place(l, 10, screen_art::small, 60, 60, 5, 1);
    // This slot and the next lie across the side edges: 48 pixels from -10 to 37, and 32 pixels
    // from 620 to 651.
    place(l, 11, screen_art::strip, -10, 150, 2, 2, {0, 0, 0, 0}, 1);
    place(l, 12, screen_art::small, 620, 150, 1, 3, {0, 0, 0, 0}, 2);
    // The first column plus the count, 254 + 3 = 257, also exceeds a byte; summed in eight bits it
    // would wrap to 1.
    place(l, 13, screen_art::small, 400, 300, 1, 1, {0xFE, 0, 3, 3});  // counts past the art
    // A layer-3 fill under the slots of layer 0, and a clearing fill on layer 1.
    fill_widget(l, 3, {95.0f, 95.0f, 60.0f, 40.0f}, 2, 17);
    fill_widget(l, 1, {104.0f, 112.0f, 8.5f, 6.25f}, 1, 0);
}

// Four wide maps, one for each anchor value 0 to 3, start 32 pixels left of the origin. Slot 23 is
// not listed in framed, so listed and unlisted slots appear under the same shake.
void framed_family(SpriteLayer& l) {
    l.shake = {3, -2};
    for (std::size_t k = 0; k < 4; ++k)
        place(l, 20 + k, screen_art::wide, -32, static_cast<std::int16_t>(40 + 40 * k), 2, static_cast<std::uint8_t>(k % 4),
              {}, static_cast<sprites::Anchor>(k));
    l.framed = {20, 21, 22};
    fill_widget(l, 3, {-40.0f, 30.0f, 720.0f, 200.0f}, 200, 33);
}

void repeat_family(SpriteLayer& l) {
    place(l, 30, screen_art::repeat, 0, 200, 2, 1);
    place(l, 31, screen_art::repeat, 0, 240, 2, 2, {}, 1);
}

void paper_family(SpriteLayer& l) { place(l, 40, screen_art::paper, 0, 300, 2, kPaperPalette); }

void parts_family(SpriteLayer& l) {
    place(l, 50, screen_art::lettered, 200, 150, 1, 2);
    place(l, 51, screen_art::lettered, 250, 150, 1, 3, {0, 0, 2, 1});
    place(l, 52, screen_art::lettered, 300, 150, 1, 1, {1, 0, 1, 1});
}

// Uses the ordinary small and repeat maps. What sets the family apart is the flag in kFamilies,
// which turns on the bank's hires mode and the preparation step in synth_screens.
void hires_family(SpriteLayer& l) {
    place(l, 60, screen_art::small, 300, 200, 1, 1);
    place(l, 61, screen_art::repeat, 0, 100, 2, 3);
}

// The fourth byte is 0 on every eleventh diagonal and 64 to 255 elsewhere, which gives both holes
// and partial values. The first two bytes divide by the full size and so stop short of 255: x = 39
// of 40 gives 248.
std::shared_ptr<const sprites::Picture> picture(std::uint32_t w, std::uint32_t h, bool backdrop) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = px.data() + (std::size_t{y} * w + x) * 4;
            p[0] = static_cast<std::uint8_t>(x * 255 / w);
            p[1] = static_cast<std::uint8_t>(y * 255 / h);
            p[2] = static_cast<std::uint8_t>((x + y) * 7);
            p[3] = (x + y) % 11 == 0 ? 0 : static_cast<std::uint8_t>(64 + (x * 3 + y) % 192);
        }
    auto pic = std::make_shared<sprites::Picture>(std::move(px), w, h);
    if (backdrop) pic->backdrop = std::array<std::uint8_t, 3>{30, 60, 90};
    return pic;
}

LegendItem glyph(std::string label, GlyphShape shape, sprites::Rgb fill, sprites::Rgb ink) {
    return {LegendItem::Glyph{std::move(label), std::move(shape), fill, ink}};
}

void widgets_family(SpriteLayer& l) {
    fill_widget(l, 2, {10.0f, 10.0f, 50.0f, 30.0f}, 1, 7);
    l.push_widget(2, {70.0f, 10.0f, 20.0f, 12.0f}, WidgetKind{WidgetKind::Marker{2, 9}});
    l.push_widget(1, {100.0f, 10.0f, 60.0f, 60.0f}, WidgetKind{WidgetKind::Sprite{1, 0, 1.5f, {0, 0, 32, 32}}});
    // Set for the next push only and then put back to 0, because later pushes, and in busy_screen
    // the next family, go on with the same layer.
    l.anchor = 1;
    l.push_widget(1, {170.0f, 10.0f, 60.0f, 60.0f}, WidgetKind{WidgetKind::Sprite{3, 0, 2.0f, {4, 4, 20, 16}}});
    l.anchor = 0;
    l.push_widget(1, {240.5f, 10.25f, 40.0f, 40.0f}, WidgetKind{WidgetKind::Sprite{2, 1, 0.7f, {8, 0, 40, 16}}});

    TextStyle style;
    style.size = 16.0f;
    style.palette = 1;
    style.colour = 20;
    style.outline = 1;
    style.outline_palette = 2;
    style.outline_colour = 3;
    style.backing = 1;
    style.backing_palette = 3;
    style.backing_colour = 40;
    style.align = 1;
    l.push_text(1, {10.0f, 80.0f, 200.0f, 40.0f}, "HOp oC", style);
    TextStyle upright;
    upright.palette = 2;
    upright.colour = 0;
    upright.vertical = 1;
    upright.display_font = 1;
    l.push_text(0, {220.0f, 60.0f, 30.0f, 90.0f}, "OCH", upright);

    TextStyle legend;
    legend.palette = 1;
    legend.colour = 5;
    legend.backing = 1;
    legend.backing_palette = 200;
    legend.backing_colour = 8;
    legend.align = 1;
    std::vector<LegendItem> items{
        glyph("A", {GlyphShape::Face{}}, {60, 160, 60}, {255, 255, 255}),
        {LegendItem::Text{"Ho"}},
        glyph("LB", {GlyphShape::Pill{}}, {90, 90, 100}, {250, 250, 250}),
        {LegendItem::Text{"Op"}},
        glyph("x", {GlyphShape::DPad{{ArrowState::Lit, ArrowState::Dim, ArrowState::Lit, ArrowState::Lit}}},
              {120, 120, 130}, {255, 220, 0}),
        {LegendItem::Gap{0.5f}},
        glyph("L", {GlyphShape::Stick{}}, {70, 70, 80}, {255, 255, 255}),
        {LegendItem::Text{"HH"}},
    };
    l.push_widget(0, {10.0f, 140.0f, 400.0f, 24.0f}, WidgetKind{WidgetKind::Legend{legend, items}});
    TextStyle plain;
    plain.size = 10.0f;
    plain.palette = kUnsetPalette;
    plain.backing = 1;
    plain.backing_palette = kUnsetPalette;
    plain.align = 2;
    // Takes the face glyph and the direction pad from the list above by position, so reordering
    // items changes this legend too.
    l.push_widget(0, {300.0f, 200.0f, 300.0f, 30.0f},
                  WidgetKind{WidgetKind::Legend{plain, {items[0], {LegendItem::Text{"oo"}}, items[4]}}});

    // Ends at y = 65 while the first picture runs from 10 to 110, so that picture, which has no
    // backdrop, lies over the fill with only its upper part.
    fill_widget(l, 3, {415.0f, 5.0f, 110.0f, 60.0f}, 1, 30);
    l.push_picture(2, {420.0f, 10.0f, 100.0f, 100.0f}, picture(40, 20, false));
    l.push_picture(2, {420.0f, 120.0f, 80.0f, 50.0f}, picture(33, 17, true));
    l.push_picture(2, {530.0f, 10.0f, 100.0f, 100.0f}, picture(50, 50, true));
}

void fans_family(SpriteLayer& l) {
    const std::array<std::int32_t, 2> tri[] = {{50, 300}, {150, 320}, {90, 420}};
    l.push_fan(tri, 0xFF30A050u);
    l.anchor = 1;
    const std::array<std::int32_t, 2> quad[] = {{300, 300}, {420, 310}, {440, 400}, {310, 430}};
    l.push_fan(quad, 0x00C02060u);
    l.anchor = 2;
    const std::array<std::int32_t, 2> off[] = {{600, 440}, {700, 470}, {620, 520}, {590, 500}};
    l.push_fan(off, 0x80102030u);
    l.anchor = 0;
    // The first two corners coincide, so this fan has no area.
    const std::array<std::int32_t, 2> flat[] = {{10, 10}, {10, 10}, {60, 40}};
    l.push_fan(flat, 0xFFFFFFFFu);
}

using Family = void (*)(SpriteLayer&);
// screen_families, synth_screens and busy_screen all walk this table, so a new row adds its name,
// its screens and its share of the busy screen. Only synth_screens reads hires.
struct FamilyDef {
    const char* name;
    Family build;
    bool hires;
};
const FamilyDef kFamilies[] = {
    {"slots", slots_family, false},   {"framed", framed_family, false}, {"repeat", repeat_family, false},
    {"paper", paper_family, false},   {"parts", parts_family, false},   {"hires", hires_family, true},
    {"widgets", widgets_family, false}, {"fans", fans_family, false},
};

}  // namespace

const std::vector<std::string>& screen_families() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (const auto& f : kFamilies) v.emplace_back(f.name);
        return v;
    }();
    return names;
}

// Builds a new bank on each call, because the translation depends on scale. Pass the scale of the
// layer that the bank will be drawn with.
std::shared_ptr<sprites::SpriteBank> screen_bank(const ScreenFonts& fonts, std::size_t scale, bool hires) {
    std::vector<CgTile> tiles;
    // The blank tile takes id 0, which keeps later ids equal to the t given to pattern_tile. The
    // strip map uses it as a gap in its middle column.
    tiles.push_back(CgTile{});
    for (std::uint32_t t = 1; t <= kPatternTiles; ++t) tiles.push_back(pattern_tile(t));
    const auto& paper = paper_picture();
    // Cuts the picture in the order the paper map expects, 31 + 40 * r + c. Tile 74, with r = 1
    // and c = 3, starts at pixel x = 48, y = 16.
    for (std::uint32_t r = 0; r < 2; ++r)
        for (std::uint32_t c = 0; c < 40; ++c) {
            CgTile tile{};
            for (std::uint32_t y = 0; y < 16; ++y)
                for (std::uint32_t x = 0; x < 16; ++x) tile[y * 16 + x] = paper.pixels[(r * 16 + y) * 640 + c * 16 + x];
            tiles.push_back(tile);
        }
    const auto bytes = write_cg_rom(tiles, std::nullopt);
    const auto cg = CgArt::parse(bytes);
    if (!cg) throw std::runtime_error("synthetic screens: cg.rom does not parse");
    // Slots name a map through the screen_art constants, so the push order has to match them:
    // small, strip, wide, paper, lettered, repeat.
    std::vector<ArtEntry> entries;
    entries.push_back(entry(2, 2, [](auto c, auto r) { return 1 + c + 2 * r; }));
    entries.push_back(entry(3, 1, [](auto c, auto) { return c == 1 ? 0 : 5 + c; }));
    entries.push_back(entry(40, 2, [](auto c, auto r) {
        // The last six columns alternate 27 and 28 above 29 and 30, a two-column pattern at the
        // right edge; the columns before them use ids 7 to 26.
        if (c >= 34) return (r == 0 ? 27 : 29) + (c % 2);
        return 7 + (c * 3 + r) % 20;
    }));
    entries.push_back(entry(40, 2, [](auto c, auto r) { return kPaperFirst + r * 40 + c; }));
    entries.push_back(entry(2, 1, [](auto c, auto) { return c == 0 ? 1 : 3; }));
    // Repeats every 20 columns, and 44 columns hold two periods and four more. The widening below
    // throws if it finds no period here.
    entries.push_back(entry(44, 1, [](auto c, auto) { return 7 + c % 20; }));
    auto bank = std::make_shared<sprites::SpriteBank>(sprites::SpriteBank::load(*cg, std::move(entries)));
    if (!bank->widen_by_repeat(static_cast<std::uint16_t>(screen_art::repeat)))
        throw std::runtime_error("synthetic screens: no repeat period found");
    // Set directly rather than widened: widening starts a detached prewarm thread.
    bank->set_side_fill(screen_art::paper, sprites::SideFill{sprites::SideFill::Paper{kPaperParams}});
    bank->set_translation(translation_for(scale));
    bank->set_body_font(fonts.body);
    bank->set_display_font(fonts.display);
    bank->set_fallback_font(fonts.fallback);
    bank->hires = hires;
    return bank;
}

// Orders screens by family, scale, then wide, with names such as slots-s2-w0. Three wides over all
// eight families make 8 * 4 * 3 = 96 screens. An empty family selects all; an unknown name or
// empty wides gives an empty list.
std::vector<SynthScreen> synth_screens(const ScreenFonts& fonts, std::vector<std::size_t> wides,
                                       std::string_view family) {
    std::vector<SynthScreen> out;
    for (const FamilyDef& f : kFamilies)
        if (family.empty() || family == f.name)
        for (std::size_t s = 1; s <= 4; ++s)
            for (const std::size_t wide : wides) {
                SynthScreen screen;
                screen.name = fmt::format("{}-s{}-w{}", f.name, s, wide);
                screen.layer.scale = s;
                screen.layer.wide = wide;
                set_palettes(screen.layer);
                f.build(screen.layer);
                auto bank = screen_bank(fonts, s, f.hires);
                if (f.hires) {
                    // The second request with the same colours builds the upscaled art.
                    const sprites::ComposeTarget target{{}, screen.layer.canvas_width(), screen.layer.canvas_height(), s, 0};
                    for (int k = 0; k < 2; ++k) (void)sprites::prepare_slot_draws(screen.layer, *bank, target);
                }
                screen.bank = std::move(bank);
                out.push_back(std::move(screen));
            }
    return out;
}

SynthScreen busy_screen(const ScreenFonts& fonts, std::size_t scale, std::size_t wide) {
    SynthScreen screen;
    screen.name = fmt::format("busy-s{}-w{}", scale, wide);
    screen.layer.scale = scale;
    screen.layer.wide = wide;
    set_palettes(screen.layer);
    for (const FamilyDef& f : kFamilies) f.build(screen.layer);
    // Has to follow the loop, since framed_family sets a shake that would otherwise move the whole
    // screen.
    screen.layer.shake = {0, 0};
    screen.bank = screen_bank(fonts, scale, false);
    return screen;
}

// A layer with palettes 1 to 3 and nothing placed on it. The third channel tells the palettes
// apart: index 100 gives 100, 200 and, for palette 3, 300 wrapped to 44.
sprites::SpriteLayer palette_layer(std::size_t scale, std::size_t wide) {
    sprites::SpriteLayer l;
    l.scale = scale;
    l.wide = wide;
    for (std::uint8_t p : {1, 2, 3}) {
        l.palettes[p].set = 1;
        for (std::uint32_t i = 0; i < 256; ++i)
            l.palettes[p].colours[i] = palette_word(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                                                    static_cast<std::uint8_t>(i * p));
    }
    return l;
}

sprites::ComposeTarget whole_canvas(const sprites::SpriteLayer& l) {
    return {{0, 0, l.canvas_width(), l.canvas_height()}, l.canvas_width(), l.canvas_height(), l.multiple(), 0};
}

}  // namespace vantrel::testkit
