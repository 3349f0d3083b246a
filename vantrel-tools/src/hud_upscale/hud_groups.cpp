/*
 * Builds indexed sprites by pasting 16 × 16 tiles into an index image and pairing it with a
 * palette. A fixed list names each group's tile maps, palette numbers and patches, partly from
 * constants and partly from the HUD tables. The group builder sends each entry through the
 * start-up sprite path, which patches a copy of the palette and crops the result. Layer-dump slots
 * share the tile pasting but take their palette from the dump and are not cropped. The art,
 * entries, tables and palettes have to be loaded into the art record before sprites are built.
 */
#include "hud_upscale/hud_groups.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vantrel::tools::hud_upscale {

std::expected<void, Error> HudArt::set_art(std::vector<std::uint8_t> bytes) {
    // The bytes move into the member before parsing because the parsed art borrows them. Parsing
    // the parameter first would tie the art to a buffer that this record does not own yet.
    cg_bytes = std::move(bytes);
    auto parsed = CgArt::parse(cg_bytes);
    if (!parsed) return std::unexpected(Error(std::move(parsed.error())));
    art = std::move(*parsed);
    return {};
}

void HudArt::set_palettes(std::span<const SlotPalette> rows) {
    // Numbers that the rows do not name keep the palette they had, so several calls add up.
    for (const SlotPalette& row : rows) palettes[row.slot] = row.colours;
}

void apply_patch(Palette& palette, const PalettePatch& patch) {
    if (const auto* segments = std::get_if<SegmentPatch>(&patch)) {
        // Digit k uses seven entries from 219 + 7k, one for each segment bit, and the mask of the
        // number k + 1. For k = 1 and b = 3, entry 229 follows bit 3 of masks[2]; the last entry
        // is 219 + 14 + 6 = 239.
        for (std::size_t k = 0; k < 3; ++k)
            for (std::size_t b = 0; b < 7; ++b)
                palette[219 + 7 * k + b] = (segments->masks[k + 1] >> b & 1) != 0 ? 0x00FF0000u : 0x00555555u;
        // Leaving here matters: the std::get below throws when the variant holds a segment patch.
        return;
    }
    const auto& board = std::get<RouteBoardPatch>(patch);
    // Both tables are indexed by the position within the 16 colours, so entry 82 comes from b[2]
    // and entry 83 from a[3]. The casts keep the 32 bits as they are.
    for (std::size_t i = 0; i < 3; ++i) palette[80 + i] = static_cast<std::uint32_t>(board.b[i]);
    for (std::size_t i = 3; i < 16; ++i) palette[80 + i] = static_cast<std::uint32_t>(board.a[i]);
}

TilemapImage tilemap_image(const ArtEntry& entry, const CgArt& art, const TileRect& rect) {
    const std::int64_t cols = entry.cols, rows = entry.rows;
    // A negative origin moves to 0 while a given width or height stays as it is.
    const std::int64_t x0 = std::max<std::int64_t>(rect.x, 0);
    const std::int64_t y0 = std::max<std::int64_t>(rect.y, 0);
    // A width below 1 means "up to the map's right edge". An origin past that edge would make this
    // negative, so it is held at 0: with 10 columns and x = 12, the image is empty.
    const std::int64_t w = std::max<std::int64_t>(rect.width < 1 ? cols - x0 : rect.width, 0);
    const std::int64_t h = std::max<std::int64_t>(rect.height < 1 ? rows - y0 : rect.height, 0);
    TilemapImage image{{}, static_cast<std::uint32_t>(16 * w), static_cast<std::uint32_t>(16 * h)};
    // Index 0 is the blank that skipped cells keep and that cropping later removes.
    image.indices.assign(std::size_t{image.width} * image.height, 0);
    // Only cells inside the map can hold a tile.
    for (std::int64_t row = y0; row < std::min(y0 + h, rows); ++row) {
        for (std::int64_t col = x0; col < std::min(x0 + w, cols); ++col) {
            const std::size_t cell = static_cast<std::size_t>(row * cols + col);
            // Tile number 0 is an empty cell. The size check covers an entry whose tile list is
            // shorter than rows × columns.
            if (cell >= entry.tiles.size() || entry.tiles[cell] == 0) continue;
            auto tile = art.tile(entry.tiles[cell]);
            if (!tile) continue;
            for (std::size_t ty = 0; ty < 16; ++ty) {
                // Start of the tile's pixel row ty in the image, counted from the rectangle's
                // origin and not the map's. One cell down, two across, ty = 3 and an image width
                // of 64 give (16 + 3) × 64 + 32 = 1248.
                const std::size_t at = (static_cast<std::size_t>(16 * (row - y0)) + ty) * image.width +
                                       static_cast<std::size_t>(16 * (col - x0));
                std::copy_n(tile->begin() + ty * 16, 16, image.indices.begin() + static_cast<std::ptrdiff_t>(at));
            }
        }
    }
    return image;
}

namespace {

std::unexpected<Error> no_tilemap(std::uint32_t tbl) {
    return std::unexpected(Error(fmt::format("no tilemap {:#x}", tbl)));
}

// Finds the smallest box around the nonzero indices and copies it row by row. The right and bottom
// bounds are exclusive: visible pixels from x = 3 to 9 give x0 = 3, x1 = 10 and a width of 7.
IndexedSprite cropped(TilemapImage image, const Palette& palette) {
    // The bounds start inverted so that the first visible pixel sets all four, and an image
    // without one is recognised by x0 >= x1.
    std::uint32_t x0 = image.width, x1 = 0, y0 = image.height, y1 = 0;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            if (image.indices[std::size_t{y} * image.width + x] == 0) continue;
            x0 = std::min(x0, x);
            x1 = std::max(x1, x + 1);
            y0 = std::min(y0, y);
            y1 = std::max(y1, y + 1);
        }
    }
    // A wholly blank image keeps its full size instead of shrinking to nothing.
    if (x0 >= x1) return IndexedSprite{std::move(image.indices), image.width, image.height, palette};
    IndexedSprite sprite{{}, x1 - x0, y1 - y0, palette};
    sprite.indices.reserve(std::size_t{sprite.width} * sprite.height);
    for (std::uint32_t y = y0; y < y1; ++y) {
        const auto row = image.indices.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * image.width);
        sprite.indices.insert(sprite.indices.end(), row + x0, row + x1);
    }
    return sprite;
}

}  // namespace

std::expected<IndexedSprite, Error> hud_sprite(const HudArt& art, std::uint32_t tbl, std::uint8_t palette,
                                               const std::optional<PalettePatch>& patch) {
    // The tile map number is checked before the palette, so when both are wrong the tilemap error
    // is the one returned.
    if (tbl >= art.entries.size()) return no_tilemap(tbl);
    TilemapImage image = tilemap_image(art.entries[tbl], art.art, TileRect{});
    const auto colours = art.palettes.find(palette);
    if (colours == art.palettes.end())
        return std::unexpected(Error(fmt::format("palette {} is not set at init", palette)));
    // The patch goes into a copy because sprites share start-up palettes; patching the stored one
    // would recolour later sprites that use the same number.
    Palette copy = colours->second;
    if (patch) apply_patch(copy, *patch);
    return cropped(std::move(image), copy);
}

std::expected<IndexedSprite, Error> dump_slot_sprite(const HudArt& art,
                                                     const std::map<std::uint8_t, Palette>& dump_palettes,
                                                     std::uint32_t tbl, std::uint8_t palette, const TileRect& rect) {
    if (tbl >= art.entries.size()) return no_tilemap(tbl);
    TilemapImage image = tilemap_image(art.entries[tbl], art.art, rect);
    const auto colours = dump_palettes.find(palette);
    if (colours == dump_palettes.end())
        return std::unexpected(Error(fmt::format("palette {} not in the dump", palette)));
    // Blank borders stay, so a pixel's offset within the requested cut is unchanged.
    return IndexedSprite{std::move(image.indices), image.width, image.height, colours->second};
}

namespace {

// One sprite of a group: a tile map, its start-up palette and its patch.
struct SpriteSpec {
    std::uint32_t tbl = 0;
    std::uint8_t palette = 4;
    std::optional<PalettePatch> patch;
};

// Gives each id the same palette and no patch; patched sprites are written out as separate
// entries. This overload takes the 16-bit ids of the HUD tables, the next one literal lists.
std::vector<SpriteSpec> specs(std::span<const std::uint16_t> ids, std::uint8_t palette) {
    std::vector<SpriteSpec> out;
    for (const std::uint16_t id : ids) out.push_back({id, palette, std::nullopt});
    return out;
}
std::vector<SpriteSpec> specs(std::initializer_list<std::uint32_t> ids, std::uint8_t palette) {
    std::vector<SpriteSpec> out;
    for (const std::uint32_t id : ids) out.push_back({id, palette, std::nullopt});
    return out;
}
void append(std::vector<SpriteSpec>& to, std::vector<SpriteSpec> more) {
    to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// The groups' sprites, in sheet order.
std::vector<std::pair<const char*, std::vector<SpriteSpec>>> group_specs(const HudArt& art) {
    const HudTables& hud = art.hud;
    const CabHudTables& cab = art.cab;
    const auto& ids_4653d4 = hud.rows_10[0];
    const auto& ids_465370 = hud.rows_10[1];
    const auto& ids_4653a8 = hud.rows_10[2];
    const auto& ids_465540 = hud.rows_10[3];

    std::vector<SpriteSpec> clock = specs(ids_465370, 5);
    // Only the first three ids of this row belong to the clock, and they use palette 6 instead of
    // 5.
    append(clock, specs(std::span(ids_4653a8).first(3), 6));
    append(clock, specs({518, 519}, 4));

    std::vector<SpriteSpec> remaining = specs(ids_4653d4, 5);
    append(remaining, specs({1038, 609, 610}, 4));

    std::vector<SpriteSpec> distance = specs(ids_465540, 4);
    append(distance, specs({88, 89, 90, 94, 711}, 4));

    std::vector<SpriteSpec> speedometer = specs({1354}, 4);
    speedometer.push_back({83, 4, SegmentPatch{hud.segment_masks}});

    std::vector<SpriteSpec> plates;
    const std::vector<std::uint16_t>& stations = hud.stage_stations[0];
    for (const std::uint16_t station : stations) {
        // Counts plates found, not stations visited, so stations without a sprite are passed over.
        // Station values of -1, 700, 701 and 702 give the last three.
        if (plates.size() == 3) break;
        // A station number past the table is treated like a negative value: no plate. The check
        // has to come before the lookup.
        const std::int16_t id = station < kHudStations ? cab.station_values[station] : -1;
        if (id >= 0) plates.push_back({static_cast<std::uint32_t>(id), 4, std::nullopt});
    }
    append(plates, specs({1208}, 4));
    // The emptiness test protects front(); a stage without stations simply gets no pair.
    if (!stations.empty() && stations.front() < kHudStations) {
        const StationTriple& pair = hud.station_sprites[stations.front()];
        append(plates, specs({pair.pair_first, pair.pair_second}, 4));
    }
    append(plates, specs({112, 108, 113, 111, 546}, 4));

    // One patch serves both board sprites, 807 and 810, so they show the same colours.
    const RouteBoardPatch board{cab.block_a, cab.block_b};
    std::vector<SpriteSpec> route_board = {{807, 4, board}, {810, 4, board}};
    append(route_board, specs({911, 917}, 4));

    std::vector<SpriteSpec> brake = specs({hud.row_11u[0], hud.row_11u[4], hud.row_11u[9]}, 4);
    append(brake, specs({hud.row_6[0], hud.row_6[5], 1363, 1342}, 4));

    std::vector<SpriteSpec> navigator = specs({343, 345, 328, 1114}, 4);
    append(navigator, specs({530, 537}, 8));
    append(navigator, specs({688}, 16));

    std::vector<SpriteSpec> messages = specs({432, 429, 436, 437, 445}, 5);
    append(messages, specs({594}, 4));

    std::vector<SpriteSpec> vehicle = specs({104}, 10);
    append(vehicle, specs({105}, 4));

    // The position in this list is the sheet position, and the build order below refers to groups
    // by it. Moving, adding or removing a group means changing those indices too.
    return {{"SPEEDOMETER", std::move(speedometer)},
            {"CLOCK DIGITS", std::move(clock)},
            {"REMAINING TIME", std::move(remaining)},
            {"STOP DISTANCE", std::move(distance)},
            {"SIGNALS AND LAMPS", specs({1148, 1142, 1136, 1158, 1099, 526, 529, 1358, 1359}, 4)},
            {"SIGNS", specs({1115, 1116, 1135, 1134, 1120, 1162}, 4)},
            {"STATION PLATES", std::move(plates)},
            {"VEHICLE", std::move(vehicle)},
            {"BRAKE AND NOTCH", std::move(brake)},
            {"ROUTE BOARD", std::move(route_board)},
            {"NAVIGATOR", std::move(navigator)},
            {"MESSAGES", std::move(messages)}};
}

// Sheet positions of the groups in the order they are built, which decides the error that
// a broken copy reports.
constexpr std::array<std::size_t, 12> kBuildOrder = {1, 2, 3, 0, 6, 9, 8, 10, 11, 4, 5, 7};

}  // namespace

std::expected<std::vector<SpriteGroup>, Error> hud_sprite_groups(const HudArt& art) {
    const auto table = group_specs(art);
    std::vector<SpriteGroup> groups(table.size());
    // Groups are built in one order and stored in another. If a clock sprite and a speedometer
    // sprite both fail, the clock's error is returned, because index 1 is built before index 0. An
    // index missing from the order would leave its group unnamed and empty.
    for (const std::size_t g : kBuildOrder) {
        groups[g].name = table[g].first;
        for (const SpriteSpec& spec : table[g].second) {
            auto sprite = hud_sprite(art, spec.tbl, spec.palette, spec.patch);
            if (!sprite) return std::unexpected(std::move(sprite.error()));
            groups[g].sprites.push_back(std::move(*sprite));
        }
    }
    return groups;
}

std::size_t group_start(std::span<const SpriteGroup> groups, std::string_view name) {
    // Adds up the sizes of the groups in front: after groups of 2 and 18 sprites the third starts
    // at 20. The result 0 is also the first group's start, so it does not show whether the name
    // was found.
    std::size_t start = 0;
    for (const SpriteGroup& g : groups) {
        if (g.name == name) return start;
        start += g.sprites.size();
    }
    return 0;
}

}  // namespace vantrel::tools::hud_upscale
