/*
 * Scores windows of the PC executable as palettes for sprites that the PC stores as indices and
 * the Dreamcast as colours, and records the outcome in the map. A sprite pair is first reduced to
 * colour sums per index, so that scoring a candidate costs 256 steps instead of a pass over the
 * pixels. The resulting fit records are the shared currency: the report, the map lines and the
 * dump pictures read them without fitting again. Fitting itself needs no map, but filling the map
 * lines translates addresses through it and so has to come after the executables are paired.
 */
#include "dreamcast/palette_fit.hpp"
#include "image/png_writer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "vantrel/base/files.hpp"
#include "vantrel/base/parse_number.hpp"
#include "vantrel/formats/png.hpp"
#include "data/output_file.hpp"

namespace vantrel::tools {

namespace {

// 256 colours of 4 bytes each.
constexpr std::size_t kPaletteBytes = 1024;
// A fit this good or worse keeps the sprite in a palette of its own.
constexpr double kQuantiseError = 20.0;

// Channels on the 0 to 255 scale, held as doubles because they are compared with mean colours that
// are rarely whole.
struct Rgb {
    double r, g, b;
};

// Red sits in bits 8 to 15, green in bits 16 to 23 and blue in the low byte; the top byte is
// ignored. 0x00332211 gives red 0x22, green 0x33 and blue 0x11. write_dump_pictures unpacks the
// same order by hand, so the two must change together.
Rgb colour(std::uint32_t c) {
    return {static_cast<double>(c >> 8 & 0xFF), static_cast<double>(c >> 16 & 0xFF), static_cast<double>(c & 0xFF)};
}

// The shortest text that reads back as the same double, always with a point or an exponent.
std::string debug_double(double v) {
    std::string s = fmt::format("{}", v);
    // The "n" in the set catches both "nan" and "inf", which must not gain a ".0"; a plain "3"
    // becomes "3.0".
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

}  // namespace

std::vector<CandidatePalette> candidate_palettes(const PeImage& pc) {
    // The windows lie in the executable's .rdata and .data, where its palettes are.
    constexpr std::pair<std::uint32_t, std::uint32_t> kRanges[] = {{0x44E000, 0x4833B0}, {0x484000, 0x48DC00}};
    std::vector<CandidatePalette> out;
    for (const auto& [first, last] : kRanges) {
        // The end address is itself tried. A step of 16 bytes is four colours, so neighbouring
        // candidates share 1008 of their 1024 bytes and a palette is found at whichever 16-byte
        // boundary it starts on.
        for (std::uint32_t a = first; a <= last; a += 16) {
            const auto bytes = pc.bytes_at_va(a, kPaletteBytes);
            if (!bytes || std::all_of(bytes->begin(), bytes->end(), [](std::uint8_t b) { return b == 0; })) continue;
            auto colours = read_palette(*bytes);
            if (colours) out.push_back({a, *colours});
        }
    }
    return out;
}

PaletteStats palette_stats(std::span<const std::uint8_t> pc_indices, std::span<const std::uint8_t> dc_rgba) {
    PaletteStats s{};
    // The shorter input sets the limit, so neither span is read past its end; colour bytes that do
    // not fill a whole pixel are ignored.
    const std::size_t n = std::min(pc_indices.size(), dc_rgba.size() / 4);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t k = pc_indices[i];
        const std::uint8_t* p = dc_rgba.data() + 4 * i;
        // Index 0 is drawn as transparent and says nothing about a colour, so entry 0 of the
        // result stays zero. A pixel transparent on the Dreamcast is dropped for the same reason.
        if (k == 0 || p[3] < 128) continue;
        IndexStats& e = s[k];
        ++e.count;
        e.r += p[0];
        e.g += p[1];
        e.b += p[2];
    }
    return s;
}

// Each index is weighted by its pixels, and its three channel differences are added, not averaged.
// Two pixels with red sum 200 have mean 100; against a palette red of 90, with green and blue
// equal, they add 2 * 10 = 20, and 20 / 2 pixels gives an error of 10. The spread of colours
// within one index does not show in the result.
double palette_error(const PaletteStats& stats, const Palette& palette) {
    double total = 0;
    std::uint64_t pixels = 0;
    for (std::size_t k = 0; k < 256; ++k) {
        const IndexStats& e = stats[k];
        // Unused indices must be passed over, or the means below would divide by zero.
        if (e.count == 0) continue;
        const double c = static_cast<double>(e.count);
        const Rgb p = k == 0 ? Rgb{0, 0, 0} : colour(palette[k]);
        total += c * (std::abs(e.r / c - p.r) + std::abs(e.g / c - p.g) + std::abs(e.b / c - p.b));
        pixels += e.count;
    }
    // With nothing counted each candidate scores 0, so fit_palette then keeps the first one in the
    // list.
    return pixels == 0 ? 0.0 : total / static_cast<double>(pixels);
}

FitRecord fit_palette(const PaletteStats& stats, std::span<const CandidatePalette> candidates, std::size_t pc_index) {
    std::vector<PaletteFit> fits;
    fits.reserve(candidates.size());
    for (const CandidatePalette& c : candidates) fits.push_back({palette_error(stats, c.colours), c.address});
    // Only the first two are wanted; a stable pass keeps ties in address order.
    std::stable_sort(fits.begin(), fits.end(), [](const PaletteFit& a, const PaletteFit& b) { return a.error < b.error; });
    FitRecord r;
    // at() throws on an empty list, which is why fit_sprite_palettes checks for candidates before
    // calling.
    r.best = fits.at(0);
    r.pc_index = pc_index;
    if (fits.size() > 1) r.second = fits[1];
    return r;
}

std::expected<std::vector<FitRecord>, Error> fit_sprite_palettes(const SpriteAlignment& alignment,
                                                                 std::span<const SpritePicture> pc,
                                                                 std::span<const SpritePicture> dc,
                                                                 std::span<const CandidatePalette> candidates,
                                                                 std::string_view exe_name) {
    std::vector<FitRecord> out;
    // Alignment and PC pictures share their index, so `pc` must be at least as long as
    // `alignment`; the matched entry's first value indexes `dc`.
    for (std::size_t i = 0; i < alignment.size(); ++i) {
        if (!alignment[i]) continue;
        const SpritePicture& d = dc[alignment[i]->first];
        if (!d.rgba || !pc[i].indexed) continue;
        // Tested inside the loop, so an executable without candidates is an error only once a
        // sprite really needs one.
        if (candidates.empty())
            return std::unexpected(Error(fmt::format("{} holds no candidate palette to fit sprite {:#05x} to", exe_name, i)));
        out.push_back(fit_palette(palette_stats(*pc[i].indexed, *d.rgba), candidates, i));
    }
    return out;
}

void print_fit_report(std::span<const FitRecord> records, std::ostream& out) {
    // The bins are half open: an error of exactly 5 counts under 5-15. An infinite or NaN error
    // falls in none of them.
    std::size_t bins[5] = {};
    for (const FitRecord& r : records) {
        const double e = r.best.error;
        if (e >= 0 && e < 5) ++bins[0];
        else if (e >= 5 && e < 15) ++bins[1];
        else if (e >= 15 && e < 40) ++bins[2];
        else if (e >= 40 && e < 100) ++bins[3];
        else if (e >= 100 && e < std::numeric_limits<double>::max()) ++bins[4];
    }
    out << fmt::format("palette fit error: <5 {}, 5-15 {}, 15-40 {}, 40-100 {}, >=100 {}\n", bins[0], bins[1], bins[2],
                       bins[3], bins[4]);
    out << "palette fits, worst first:\n";
    // Sorting pointers leaves the caller's records in their own order; equal errors keep that
    // order here too.
    std::vector<const FitRecord*> order;
    for (const FitRecord& r : records) order.push_back(&r);
    std::stable_sort(order.begin(), order.end(),
                     [](const FitRecord* a, const FitRecord* b) { return a->best.error > b->best.error; });
    for (std::size_t k = 0; k < order.size() && k < 30; ++k) {
        const FitRecord& r = *order[k];
        const std::string next = r.second ? fmt::format("Some(({}, {}))", debug_double(r.second->error), r.second->address)
                                          : std::string("None");
        out << fmt::format("  pc {:#05x}: {:#x} err {:.1f} (next {})\n", r.pc_index, r.best.address, r.best.error, next);
    }
}

// Rebuilds both lists from nothing, so a second call replaces the first one's lines. A sprite goes
// to `quantise` only when its fit is close enough and the Dreamcast holds an identical palette in
// one piece; otherwise it gets its own. When an id is too large the call returns early, with the
// lists partly filled and `own_palette` unsorted.
std::expected<void, Error> fill_palette_lines(std::span<const FitRecord> records, const PeImage& pc, const PeImage& dc,
                                              std::span<const DcTilemap> dc_maps, dreamcast::DreamcastMap& map,
                                              std::ostream& out) {
    map.quantise.clear();
    map.own_palette.clear();
    for (const FitRecord& r : records) {
        const std::uint32_t a = r.best.address;
        const auto d = map.pc_to_dc(a);
        bool same = false;
        // 1020 is the offset of the palette's last 4-byte colour; the bound keeps a + 1020 from
        // wrapping around 32 bits.
        if (d && r.best.error < kQuantiseError && a <= 0xFFFFFFFFu - 1020) {
            const auto pb = pc.bytes_at_va(a, kPaletteBytes);
            const auto db = dc.bytes_at_va(*d, kPaletteBytes);
            // Equal bytes are not enough: the last colour must also map 1020 bytes after the
            // first, so that both ends of the palette have the same shift. The sum is made in 64
            // bits so that it cannot wrap into a false match.
            const auto last = map.pc_to_dc(a + 1020);
            same = pb && db && std::equal(pb->begin(), pb->end(), db->begin(), db->end()) && last &&
                   std::uint64_t{*last} == std::uint64_t{*d} + 1020;
        }
        const auto id = static_cast<std::uint16_t>(r.pc_index);
        if (same)
            map.quantise.push_back({id, a});
        else
            map.own_palette.push_back(id);
    }
    // Extra sprites are numbered after the PC's own: with pc_sprites 0x100, the entry at position
    // 2 becomes id 0x102. Those whose tilemap is absent or has a non-zero flag get no palette
    // line.
    for (std::size_t p = 0; p < map.extra.size(); ++p) {
        if (map.extra[p] >= dc_maps.size() || dc_maps[map.extra[p]].flag != 0) continue;
        const std::size_t id = std::size_t{map.pc_sprites} + p;
        if (id > 0xFFFF) return std::unexpected(Error("number too large to fit in target type"));
        map.own_palette.push_back(static_cast<std::uint16_t>(id));
    }
    std::sort(map.own_palette.begin(), map.own_palette.end());
    out << fmt::format("palettes: {} sprites re-indexed into PC palettes, {} with their own\n", map.quantise.size(),
                       map.own_palette.size());
    return {};
}

std::vector<std::uint64_t> dump_ids(std::string_view value) {
    std::vector<std::uint64_t> ids;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = value.find(',', start);
        // After a trailing comma `start` equals the length, which substr accepts and answers with
        // an empty piece.
        std::string_view piece = value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        while (piece.starts_with("0x")) piece.remove_prefix(2);
        if (auto id = parse_int<std::uint64_t>(piece, 16)) ids.push_back(*id);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return ids;
}

std::expected<void, Error> write_dump_pictures(const std::filesystem::path& folder, std::span<const std::uint64_t> ids,
                                               const SpriteAlignment& alignment, std::span<const SpritePicture> pc,
                                               std::span<const SpritePicture> dc, std::span<const FitRecord> records,
                                               std::span<const CandidatePalette> candidates) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(system_error(ec));
    for (std::uint64_t id : ids) {
        // An id past the PC pictures is no more matched than an unmatched one.
        if (id >= alignment.size() || !alignment[id]) continue;
        const SpritePicture& left = pc[id];
        const SpritePicture& right = dc[alignment[id]->first];
        const Palette* palette = nullptr;
        // The record gives only an address, so the colours are looked up again in `candidates`,
        // which must be the list used for fitting. Without a record `palette` stays null and the
        // left half is drawn in grey.
        for (const FitRecord& r : records) {
            if (r.pc_index != id) continue;
            for (const CandidatePalette& c : candidates)
                if (c.address == r.best.address) palette = &c.colours;
            break;
        }
        // The picture sizes are counted in tiles of 16 by 16 pixels.
        const std::size_t w = std::size_t{left.cols} * 16, h = std::size_t{left.rows} * 16;
        std::vector<std::uint8_t> rgba(2 * w * h * 4, 0);
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w; ++x) {
                const std::size_t i = y * w + x;
                // A row of the output is 2 * w pixels, with the PC picture on the left and the
                // Dreamcast one w pixels further on. For w = 32, pixel (3, 1) lands at byte (64 +
                // 3) * 4 = 268 on the left and 268 + 128 = 396 on the right.
                std::uint8_t* l = rgba.data() + (y * 2 * w + x) * 4;
                std::uint8_t* r = l + w * 4;
                const std::uint8_t k = left.indexed ? (*left.indexed)[i] : 0;
                if (palette && k == 0) {
                    l[0] = l[1] = l[2] = l[3] = 0;
                } else if (palette) {
                    const std::uint32_t c = (*palette)[k];
                    l[0] = static_cast<std::uint8_t>(c >> 8);
                    l[1] = static_cast<std::uint8_t>(c >> 16);
                    l[2] = static_cast<std::uint8_t>(c);
                    l[3] = 255;
                } else {
                    // The raw index serves as the grey level, so the shapes can be compared even
                    // without colours.
                    l[0] = l[1] = l[2] = k;
                    l[3] = 255;
                }
                if (right.rgba) {
                    std::copy_n(right.rgba->data() + i * 4, 4, r);
                } else {
                    // A picture without colours must hold indices, as they are read here without a
                    // test.
                    r[0] = r[1] = r[2] = (*right.indexed)[i];
                    r[3] = 255;
                }
            }
        const std::filesystem::path path = folder / fmt::format("sprite-{:03x}.png", id);
        auto png = png_file_rgba(static_cast<std::uint32_t>(2 * w), static_cast<std::uint32_t>(h), rgba);
        if (!png) return std::unexpected(std::move(png.error()).context("writing " + path_text(path)));
        // The first failure ends the run; pictures written before it stay in the folder.
        auto written = write_output_file(path, *png);
        if (!written) return written;
    }
    return {};
}

}  // namespace vantrel::tools
