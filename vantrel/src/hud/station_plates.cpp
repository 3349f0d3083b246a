/*
 * Builds translated station plates and measures the sign that stands with them.
 * StationPlates::build gathers the sprite tables, has the plates made, prints a line about clipped
 * ones and stores a drawing function in the sprites. measure_sign_layout then finds the sign's
 * outer edges from the pixels that are really drawn, using ink_columns.
 */
#include "vantrel/hud/station_plates.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include <fmt/format.h>

namespace vantrel::hud {

StationPlateTables StationPlateTables::of(const HudSprites& sprites) {
    StationPlateTables t;
    t.plate_sprites.assign(sprites.plate_sprites.begin(), sprites.plate_sprites.end());
    t.name_arts.reserve(sprites.stations.size());
    for (const captions::CaptionStation& s : sprites.stations) t.name_arts.push_back(s.caption_name);
    return t;
}

// Returns the first column with a nonzero pixel and the one after the last: ink in columns 3 to 9
// gives 3 and 10. A blank image leaves first at the width and end at 0, which gives no result.
std::optional<std::pair<std::size_t, std::size_t>> ink_columns(const sprites::SpriteBank& bank, std::uint16_t art) {
    const auto image = bank.art_image(art);
    if (!image) return std::nullopt;
    std::size_t first = image->width, end = 0;
    for (std::size_t y = 0; y < image->height; ++y)
        for (std::size_t x = 0; x < image->width; ++x)
            if (image->pixels[y * image->width + x] != 0) {
                first = std::min(first, x);
                end = std::max(end, x + 1);
            }
    if (first >= end) return std::nullopt;
    return std::pair{first, end};
}

std::optional<SignLayout> measure_sign_layout(const HudSprites& sprites, const sprites::SpriteBank& bank) {
    SignLayout out;
    float left = std::numeric_limits<float>::infinity();
    for (const SignRecord& r : sprites.sign_records) {
        if (static_cast<std::int16_t>(r.code) < 0) continue;
        // An entry without tiles has no art.
        const auto image = bank.art_image(r.code);
        if (!image || image->width == 0 || image->height == 0) continue;
        // The box is kept even for a blank picture, which has a size but no say in the left edge.
        out.boxes[r.code] = {static_cast<float>(image->width), static_cast<float>(image->height)};
        if (const auto ink = ink_columns(bank, r.code))
            left = std::min(left, static_cast<float>(sprites.sign_pos.x) + static_cast<float>(ink->first));
    }
    float right = 0.0f;
    if (const auto ink = ink_columns(bank, kSecondsUnit))
        right = std::max(0.0f, static_cast<float>(sprites.sec_x) + static_cast<float>(ink->second));
    if (const auto ink = ink_columns(bank, kSecondsUnitPale))
        right = std::max(right, static_cast<float>(sprites.sec_x) + static_cast<float>(ink->second));
    // A right edge of 0 or an infinite left edge means that no ink was found on that side, so
    // there is no layout to give.
    if (!(right > 0.0f) || !std::isfinite(left)) return std::nullopt;
    out.left = left;
    out.right = right;
    return out;
}

// Two plates come out as "(12, 3), (14, 1)" after the heading, and an empty list gives an empty
// string, which build does not print.
std::string clipped_plates_line(const std::vector<std::pair<std::uint16_t, std::uint16_t>>& clipped) {
    if (clipped.empty()) return {};
    std::string line = "station plates: kanji clipped (plate, px): ";
    for (std::size_t i = 0; i < clipped.size(); ++i)
        line += fmt::format("{}({}, {})", i == 0 ? "" : ", ", clipped[i].first, clipped[i].second);
    return line + "\n";
}

void StationPlates::build(HudSprites& sprites, const sprites::SpriteBank& bank,
                          const std::map<std::uint16_t, std::string>& plate_names) {
    const StationPlateTables tables = StationPlateTables::of(sprites);
    const plates_en::PlateTables view{tables.plate_sprites, tables.name_arts, sprites.station_lists};
    const auto palette = static_cast<std::uint8_t>(sprites.plate_slots[0].palette);
    auto plates = plates_en::PlatesEn::build(bank, view, palette, plate_names);
    if (!plates) {
        // A failed build clears the drawing function, so plates from an earlier build are not
        // drawn, and the sign layout is left alone.
        sprites.plates_en = {};
        return;
    }
    // One write, so that the line never mixes with another thread's.
    if (const std::string line = clipped_plates_line(plates_en::clipped_plates(*plates)); !line.empty())
        std::fputs(line.c_str(), stdout);
    auto shared = std::make_shared<const plates_en::PlatesEn>(std::move(*plates));
    // The function holds the plates through a shared pointer, so they outlive this call and copies
    // of the function use the same plates.
    sprites.plates_en = [shared](sprites::SpriteLayer& layer, const PlatesCall& call) { shared->draw(layer, call); };
    // If nothing can be measured, the previous layout stays in place.
    if (auto layout = measure_sign_layout(sprites, bank)) sprites.sign_layout = std::move(*layout);
}

}  // namespace vantrel::hud
