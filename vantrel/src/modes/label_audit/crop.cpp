/*
 * Makes two views of a piece of indexed art for checking it by eye. render_crop builds an enlarged
 * picture with two copies side by side: finding marks and the region outline belong to the left
 * one, the translated text to the right one. It paints in layers, each over the last, and all of
 * them write through put. dump_text prints a tilemap as characters, one per pixel, with a legend
 * of the palette indices. In both views index 0 is treated as background.
 */
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "vantrel/modes/label_audit/label_audit.hpp"

namespace vantrel::label_audit {

namespace {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
};

// Palette words hold blue, red, green from the low byte.
Rgb colour_of(std::uint32_t w) {
    // The word 0x00112233 gives r 0x22, g 0x11 and b 0x33; the top byte is ignored.
    return {static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w >> 16), static_cast<std::uint8_t>(w)};
}

// Art drawn with few colours for many indices would hide its structure: such a window gets a
// colour per index instead, each byte with bit 0x40 set so none is near black.
Palette crop_palette(std::span<const std::uint8_t> art, const Palette& palette) {
    std::set<std::uint8_t> indices;
    for (const std::uint8_t i : art)
        if (i != 0) indices.insert(i);
    std::set<std::uint32_t> colours;
    for (const std::uint8_t i : indices) colours.insert(palette[i]);
    // Ten indices sharing four colours get the false palette (8 < 10); with five colours they keep
    // the real one. Fewer than three indices always keep it.
    if (indices.size() < 3 || colours.size() * 2 >= indices.size()) return palette;
    Palette false_colours{};
    // The unsigned product wraps, which spreads neighbouring indices over distant values: index 1
    // gives 0x9E3779, and 0xDE7779 once the bits are set.
    for (std::uint32_t i = 0; i < 256; ++i) false_colours[i] = ((i * 0x9E3779B9u) >> 8) | 0x404040u;
    return false_colours;
}

// Clips at the edges of the whole picture only. Callers that must stay inside one copy have to
// limit x themselves.
void put(CropPicture& p, std::size_t x, std::size_t y, Rgb c) {
    if (x >= p.width || y >= p.height) return;
    std::uint8_t* px = &p.rgba[(y * p.width + x) * 4];
    px[0] = c.r;
    px[1] = c.g;
    px[2] = c.b;
    px[3] = 255;
}

// Unlike put, this has no bounds check; the caller must have tested x and y.
Rgb get(const CropPicture& p, std::size_t x, std::size_t y) {
    const std::uint8_t* px = &p.rgba[(y * p.width + x) * 4];
    return {px[0], px[1], px[2]};
}

// Kinds without a colour here, Sizing and Backdrop among them, get no marks.
std::optional<Rgb> mark_colour(const text_audit::Finding& f) {
    switch (text_audit::kind_of(f)) {
    case text_audit::FindingKind::Leftover: return Rgb{255, 0, 0};
    case text_audit::FindingKind::Intrudes: return Rgb{0, 160, 255};
    case text_audit::FindingKind::Nearby: return Rgb{255, 140, 0};
    case text_audit::FindingKind::Border: return Rgb{255, 255, 0};
    case text_audit::FindingKind::OffPanel: return Rgb{255, 0, 255};
    default: return std::nullopt;
    }
}

// The pointer leads into the finding itself, so it is valid only as long as f is. Alternatives not
// derived from PixelSet give null.
const text_audit::PixelSet* pixels_of(const text_audit::Finding& f) {
    return std::visit(
        [](const auto& v) -> const text_audit::PixelSet* {
            if constexpr (std::is_base_of_v<text_audit::PixelSet, std::decay_t<decltype(v)>>)
                return &v;
            else
                return nullptr;
        },
        f);
}

}  // namespace

// Aims at copies about 768 pixels wide: width 160 gives 4, width 64 gives 12 and is cut to 8,
// width 512 gives 1 and is raised to 2. Zero is handled apart to avoid the division.
std::size_t crop_scale(std::size_t width) {
    const std::size_t f = width == 0 ? 8 : 768 / width;
    return std::clamp<std::size_t>(f, 2, 8);
}

// art must hold width * height indices and f must not be 0. The region and finding pixels are in
// art pixels and get multiplied by f, whereas the areas of the translated parts are already in
// enlarged pixels.
CropPicture render_crop(std::span<const std::uint8_t> art, std::size_t width, std::size_t height,
                        const Palette& palette, std::size_t f, const AuditedPart& part,
                        std::span<const text::TranslatedPart> parts) {
    CropPicture p;
    // Two copies with an 8-pixel gap: width 160 at f 4 gives 1288, and the right copy starts at
    // 648. The gap is never filled in this pass and stays transparent.
    p.width = static_cast<std::uint32_t>(f * width * 2 + 8);
    p.height = static_cast<std::uint32_t>(f * height);
    p.rgba.assign(std::size_t{p.width} * p.height * 4, 0);
    const Palette colours = crop_palette(art, palette);
    const std::size_t right = f * width + 8;
    for (const std::size_t x0 : {std::size_t{0}, right})
        for (std::size_t y = 0; y < f * height; ++y)
            for (std::size_t x = 0; x < f * width; ++x) {
                const std::uint8_t i = art[(y / f) * width + x / f];
                // Index 0 shows as a checkerboard of 8-pixel squares, so that background can be
                // told from black art.
                const Rgb c = i != 0 ? colour_of(colours[i])
                                     : ((x / 8 + y / 8) % 2 == 0 ? Rgb{48, 48, 56} : Rgb{72, 72, 80});
                put(p, x0 + x, y, c);
            }

    // The English as drawn, over the right copy.
    for (const text::TranslatedPart& t : parts) {
        // A missing base or coverage becomes an empty vector, kept alive by the reference; the
        // size test below then skips the part unless its area is empty.
        const auto& base = t.base ? *t.base : std::vector<std::uint8_t>{};
        const auto& coverage = t.coverage ? *t.coverage : std::vector<std::uint8_t>{};
        const std::size_t n = std::size_t{t.area.w} * t.area.h;
        if (base.size() < n || coverage.size() < n) continue;
        const bool plane = t.ink_plane && t.ink_plane->size() >= n;
        for (std::size_t y = 0; y < t.area.h; ++y)
            for (std::size_t x = 0; x < t.area.w; ++x) {
                const std::size_t cx = t.area.x + x, cy = t.area.y + y;
                if (cx >= f * width || cy >= f * height) continue;
                const std::size_t k = y * t.area.w + x;
                const std::uint8_t ink_index = plane ? (*t.ink_plane)[k] : t.ink_index;
                // Index 0 in base or ink means see-through, so the pixel already there is read
                // first and stands in for it.
                const Rgb under = get(p, right + cx, cy);
                const Rgb b = base[k] != 0 ? colour_of(colours[base[k]]) : under;
                const Rgb ink = ink_index != 0 ? colour_of(colours[ink_index]) : under;
                const unsigned c = coverage[k];
                const auto mix = [c](std::uint8_t i, std::uint8_t bb) {
                    // Coverage runs from 0 (base) to 255 (ink): ink 200 over base 100 at coverage
                    // 51 gives (10200 + 20400) / 255 = 120.
                    return static_cast<std::uint8_t>((unsigned{i} * c + unsigned{bb} * (255 - c)) / 255);
                };
                put(p, right + cx, cy, {mix(ink.r, b.r), mix(ink.g, b.g), mix(ink.b, b.b)});
            }
    }

    const std::size_t inset = std::max<std::size_t>(f / 3, 1);
    for (const text_audit::Finding& finding : part.findings) {
        const auto colour = mark_colour(finding);
        const text_audit::PixelSet* set = pixels_of(finding);
        if (!colour || !set) continue;
        for (const text_audit::Pixel& px : set->pixels)
            for (std::size_t y = px.y * f + inset; y + inset < (px.y + 1u) * f; ++y)
                for (std::size_t x = px.x * f + inset; x + inset < (px.x + 1u) * f; ++x) put(p, x, y, *colour);
    }

    const lettering::Region& r = part.region;
    // Without this test a height of 0 at y 0 would wrap y1 to the largest size_t, and the loop
    // over y would run practically without end.
    if (r.w > 0 && r.h > 0) {
        const std::size_t x0 = r.x * f, x1 = (r.x + r.w) * f - 1, y0 = r.y * f, y1 = (r.y + r.h) * f - 1;
        const Rgb cyan{0, 255, 255};
        // The ends are inclusive: x 3 and w 5 at f 4 run from 12 to 31. The limit on x keeps the
        // outline out of the gap and the right copy.
        for (std::size_t x = x0; x <= x1 && x < f * width; ++x) {
            put(p, x, y0, cyan);
            put(p, x, y1, cyan);
        }
        for (std::size_t y = y0; y <= y1; ++y) {
            if (x0 < f * width) put(p, x0, y, cyan);
            if (x1 < f * width) put(p, x1, y, cyan);
        }
    }
    return p;
}

std::expected<std::string, Error> dump_text(const sprites::SpriteBank& bank, std::uint16_t tbl) {
    if (tbl >= bank.entries().size()) return std::unexpected(Error(fmt::format("no tilemap {:#x}", tbl)));
    const ArtEntry& e = bank.entries()[tbl];
    const std::size_t w = std::size_t{e.cols} * 16, h = std::size_t{e.rows} * 16;
    const std::vector<std::uint8_t> px = bank.art_indexed(tbl, {0, 0, e.cols, e.rows});
    std::string out;
    // Three ruler lines give the column number from top to bottom: column 137 reads 1, 3, 7. The
    // five spaces match the row number and blank before each row.
    for (const std::size_t unit : {100, 10, 1}) {
        out += "     ";
        for (std::size_t x = 0; x < w; ++x) out += static_cast<char>('0' + x / unit % 10);
        out += '\n';
    }
    constexpr std::string_view symbols = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::array<std::optional<char>, 256> symbol_of{};
    std::vector<std::uint8_t> order;
    for (std::size_t y = 0; y < h; ++y) {
        out += fmt::format("{:4} ", y);
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint8_t i = y * w + x < px.size() ? px[y * w + x] : 0;
            if (i == 0) {
                out += '.';
                continue;
            }
            if (!symbol_of[i]) {
                // Symbols follow the order of first appearance, not the index value. Past 62
                // indices each further one shows as `?`, but still gets its line in the legend.
                symbol_of[i] = order.size() < symbols.size() ? symbols[order.size()] : '?';
                order.push_back(i);
            }
            out += *symbol_of[i];
        }
        out += '\n';
    }
    for (const std::uint8_t i : order) out += fmt::format("{}={} ", *symbol_of[i], i);
    out += '\n';
    return out;
}

}  // namespace vantrel::label_audit
