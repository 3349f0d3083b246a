/*
 * Arranges sprite pictures in two kinds of contact sheet, with one column per method. draw_sheet
 * lays each group out once in 1× pixels through layout_group, then repeats that layout for every
 * method at the method's own scale. draw_zoom_sheet takes crops such as those from zoom_crops and
 * shows the same detail magnified in each column. Both index pictures by method first and then by
 * a sprite's place in the flat list over all groups, so the order of groups and sprites must be
 * the same everywhere.
 */
#include "hud_upscale/sheets.hpp"

#include <algorithm>
#include <cmath>

#include "hud_upscale/caption_font.hpp"
#include "vantrel/base/files.hpp"

namespace vantrel::tools::hud_upscale {

// Fills rows greedily from left to right. Sizes 100 × 20, 100 × 30 and 40 × 10 land at (0, 0),
// (104, 0) and (0, 34), since 208 + 40 passes 224; the layout is then 204 wide and 44 high.
GroupLayout layout_group(std::span<const SpriteSize> sizes) {
    GroupLayout layout;
    std::int64_t x = 0, y = 0, h = 0;
    for (const SpriteSize& size : sizes) {
        const std::int64_t w = size.width;
        // The x > 0 test lets a sprite wider than 224 stay on an empty row instead of leaving a
        // blank one above it.
        if (x > 0 && x + w > 224) {
            y += h + 4;
            x = 0;
            h = 0;
        }
        layout.positions.emplace_back(x, y);
        h = std::max<std::int64_t>(h, size.height);
        layout.width = std::max(layout.width, x + w);
        x += w + 4;
    }
    // No gap follows the last row, and an empty group gets height 0.
    layout.height = y + h;
    return layout;
}

namespace {

std::vector<SpriteSize> sizes_of(const SpriteGroup& group) {
    std::vector<SpriteSize> sizes;
    for (const IndexedSprite& s : group.sprites) sizes.push_back({s.width, s.height});
    return sizes;
}

}  // namespace

PixelImage draw_sheet(std::span<const SpriteGroup> groups, std::span<const SpriteMethod> methods,
                      std::span<const std::span<const PixelImage>> pictures, std::uint32_t scale) {
    const std::int64_t s = scale;
    const std::int64_t m = static_cast<std::int64_t>(methods.size());
    std::vector<GroupLayout> layouts;
    std::int64_t maxw = 0;
    for (const SpriteGroup& g : groups) {
        layouts.push_back(layout_group(sizes_of(g)));
        maxw = std::max(maxw, layouts.back().width);
    }
    // All cells take the width of the widest group plus a margin of 4 on each side. With maxw 204
    // and s = 4, cw is 848 and pitch 864.
    const std::int64_t cw = s * (maxw + 8);
    const std::int64_t pitch = cw + 4 * s;
    const std::int64_t header = 8 * s + 15;
    // The lower bound keeps room for the group's name beside a very flat group: at least 47 pixels
    // when s is 4.
    const auto row_height = [&](const GroupLayout& l) { return std::max(8 * s + 15, s * (l.height + 8)); };
    std::int64_t height = header;
    for (const GroupLayout& l : layouts) height += 4 * s + row_height(l);
    PixelImage sheet = PixelImage::filled(static_cast<std::uint32_t>(240 + m * pitch + 4 * s),
                                          static_cast<std::uint32_t>(height), kBackground);
    for (std::int64_t j = 0; j < m; ++j) draw_caption_text(sheet, 240 + j * pitch, 4 * s, methods[j].caption());
    std::int64_t g = header;
    std::size_t first = 0;  // the group's first sprite in the pictures
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const GroupLayout& layout = layouts[i];
        const std::int64_t rh = row_height(layout);
        draw_caption_text(sheet, 4 * s, g + 4 * s, groups[i].name);
        for (std::int64_t j = 0; j < m; ++j) {
            const std::int64_t left = 240 + j * pitch;
            fill_rect(sheet, left, g, cw, rh, kCellColour);
            // Positions use the real enlargement and not s, so gaps shrink along with the sprites.
            // At 4 × 5/6, x = 104 goes to 347, while the cell keeps its full size.
            const double e = methods[j].effective_scale();
            for (std::size_t k = 0; k < layout.positions.size(); ++k) {
                const auto [x, y] = layout.positions[k];
                blend_onto(sheet, pictures[j][first + k], left + 4 * s + round_half_away(x * e),
                           g + 4 * s + round_half_away(y * e));
            }
        }
        // Moves on after all methods are drawn, because each column reads the group from the same
        // first sprite.
        first += groups[i].sprites.size();
        g += rh + 4 * s;
    }
    return sheet;
}

void clamp_crop(ZoomCrop& crop, std::uint32_t width, std::uint32_t height) {
    // An empty sprite has nothing to show; clamping against it would underflow.
    if (width == 0 || height == 0) {
        crop.x = crop.y = crop.width = crop.height = 0;
        return;
    }
    // The origin is limited first because the sizes are measured from it. Crop (8, 4, 56, 48) on a
    // 40 × 30 sprite becomes (8, 4, 32, 26). Just the upper ends are limited, so the origin must
    // not be negative.
    crop.x = std::min<std::int64_t>(crop.x, width - 1);
    crop.y = std::min<std::int64_t>(crop.y, height - 1);
    crop.width = std::min<std::int64_t>(crop.width, width - crop.x);
    crop.height = std::min<std::int64_t>(crop.height, height - crop.y);
}

std::vector<ZoomCrop> zoom_crops(std::span<const SpriteGroup> groups) {
    struct Row {
        const char* label;
        const char* group;
        std::size_t k;
        std::int64_t x, y, width, height;
    };
    // k counts from the first sprite of the named group, and the rectangles are in 1× pixels. They
    // are passed on as written here; clamp_crop needs the sprite's size and is a separate step.
    static constexpr Row kRows[] = {
        {"DIAL", "SPEEDOMETER", 0, 8, 4, 56, 48},          {"7-SEGMENT", "SPEEDOMETER", 1, 40, 4, 64, 40},
        {"CLOCK DIGIT", "CLOCK DIGITS", 2, 0, 0, 24, 24},   {"TIME DIGIT", "REMAINING TIME", 3, 0, 0, 40, 40},
        {"KANJI PLATE", "STATION PLATES", 0, 0, 36, 32, 60}, {"KANJI BANNER", "STATION PLATES", 5, 0, 0, 56, 32},
        {"NAVIGATOR", "NAVIGATOR", 0, 0, 0, 56, 56},        {"MASCOT", "NAVIGATOR", 4, 0, 0, 56, 56},
    };
    std::vector<ZoomCrop> crops;
    for (const Row& row : kRows)
        crops.push_back({row.label, group_start(groups, row.group) + row.k, row.x, row.y, row.width, row.height});
    return crops;
}

// A 1× pixel gets 8 sheet pixels: 4 from a ×4 method and 2 from the doubling below. A method with
// a smaller effective scale fills less of its cell.
PixelImage draw_zoom_sheet(std::span<const ZoomCrop> crops, std::span<const SpriteMethod> methods,
                           std::span<const std::span<const PixelImage>> pictures) {
    const std::int64_t m = static_cast<std::int64_t>(methods.size());
    std::int64_t cw = 0;
    std::int64_t height = 39;
    for (const ZoomCrop& c : crops) {
        cw = std::max(cw, c.width * 8);
        // 24 for the cell's margins and 12 for the gap below it; the step at the end of the loop
        // must match.
        height += c.height * 8 + 36;
    }
    const std::int64_t pitch = cw + 36;
    PixelImage sheet = PixelImage::filled(static_cast<std::uint32_t>(180 + m * pitch),
                                          static_cast<std::uint32_t>(height), kBackground);
    for (std::int64_t j = 0; j < m; ++j) {
        // Cut at 26 characters: the captions are ASCII.
        draw_caption_text(sheet, 168 + j * pitch, 12, methods[j].caption().substr(0, 26));
    }
    std::int64_t n = 39;
    for (const ZoomCrop& crop : crops) {
        draw_caption_text(sheet, 12, n + 12, crop.label);
        for (std::int64_t j = 0; j < m; ++j) {
            fill_rect(sheet, 168 + j * pitch, n, crop.width * 8 + 24, crop.height * 8 + 24, kCellColour);
            // The cell stays blank when the method has no picture for this sprite.
            if (crop.sprite >= pictures[j].size()) continue;
            const PixelImage& picture = pictures[j][crop.sprite];
            const double e = methods[j].effective_scale();
            // Takes the crop into the enlarged picture. At scale 4, (8, 4, 56, 48) becomes (32,
            // 16, 224, 192), and zoomed is then 448 × 384.
            const std::int64_t x0 = round_half_away(e * crop.x), y0 = round_half_away(e * crop.y);
            const std::int64_t w = round_half_away(e * crop.width), h = round_half_away(e * crop.height);
            PixelImage zoomed = PixelImage::filled(static_cast<std::uint32_t>(2 * w), static_cast<std::uint32_t>(2 * h), 0);
            for (std::int64_t y = 0; y < 2 * h; ++y) {
                // Halving the output position repeats each source pixel twice, so the method's own
                // pixels stay visible without smoothing.
                const std::int64_t sy = y0 + y / 2;
                // Parts beyond the picture stay transparent and show the cell colour.
                if (sy < 0 || sy >= picture.height) continue;
                for (std::int64_t x = 0; x < 2 * w; ++x) {
                    const std::int64_t sx = x0 + x / 2;
                    if (sx < 0 || sx >= picture.width) continue;
                    zoomed.pixels[std::size_t(y) * zoomed.width + std::size_t(x)] =
                        picture.pixels[std::size_t(sy) * picture.width + std::size_t(sx)];
                }
            }
            blend_onto(sheet, zoomed, 180 + j * pitch, n + 12);
        }
        n += crop.height * 8 + 36;
    }
    return sheet;
}

std::string group_file_stem(std::string_view name) {
    std::string stem = ascii_lower(name);
    std::replace(stem.begin(), stem.end(), ' ', '_');
    return stem;
}

}  // namespace vantrel::tools::hud_upscale
