/*
 * Builds and draws name plates with an English line under the plate art. build measures the ink of
 * the plates a stage uses and picks palette indices by how often each colour occurs; it gives
 * nothing when the colours don't suffice. draw copies the source palette into plates_palette,
 * changes two entries and pushes a panel, a marker and up to two boxes that refer to that copy.
 * The plates are keyed by name sprite, the number a draw call passes in.
 */
#include "vantrel/hud/plates_en/plates_en.hpp"

#include <algorithm>
#include <numeric>

namespace vantrel::plates_en {

// Index 0 is left out, as it counts as empty. The stable sort keeps the lower index first on a
// tie: counts of 5, 9 and 5 for colours 1, 2 and 3 give 2, 1, 3.
std::vector<std::uint8_t> rank_colours(const std::array<std::uint64_t, 256>& histogram) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 1; i < 256; ++i)
        if (histogram[i] != 0) out.push_back(static_cast<std::uint8_t>(i));
    std::stable_sort(out.begin(), out.end(),
                     [&](std::uint8_t a, std::uint8_t b) { return histogram[a] > histogram[b]; });
    return out;
}

std::optional<PlatesEn> PlatesEn::build(const sprites::SpriteBank& bank, const PlateTables& tables,
                                        std::uint8_t palette, const std::map<std::uint16_t, std::string>& names) {
    std::vector<std::uint16_t> stage;
    for (const auto& list : tables.stage_lists) stage.insert(stage.end(), list.begin(), list.end());
    std::array<std::uint64_t, 256> name_hist{}, plate_hist{};
    PlatesEn out;
    out.palette = palette;
    std::uint32_t top = 65535, bottom = 0;
    for (std::size_t j = 0; j < tables.name_sprites.size(); ++j) {
        const std::int16_t k = tables.name_sprites[j];
        if (k < 0 || j >= tables.plate_arts.size()) continue;
        if (std::find(stage.begin(), stage.end(), j) == stage.end()) continue;
        const auto key = static_cast<std::uint16_t>(k);
        // The first index whose plate has ink wins when several share a name sprite.
        if (out.plates.contains(key)) continue;
        const std::uint16_t plate_id = tables.plate_arts[j];
        const auto plate = bank.art_image(plate_id);
        if (!plate) continue;
        if (const auto name = bank.art_image(key))
            for (const std::uint8_t p : name->pixels)
                if (p != 0) ++name_hist[p];
        // Starts as an empty span: a plate without ink leaves left at its width and right at 0,
        // and isn't stored. top and bottom run on across the plates, so all share one ink band.
        std::size_t left = plate->width, right = 0;
        for (std::size_t y = 0; y < plate->height; ++y)
            for (std::size_t x = 0; x < plate->width; ++x) {
                const std::uint8_t p = plate->pixels[y * plate->width + x];
                if (p == 0) continue;
                ++plate_hist[p];
                top = std::min<std::uint32_t>(top, static_cast<std::uint32_t>(y));
                bottom = std::max<std::uint32_t>(bottom, static_cast<std::uint32_t>(y + 1));
                left = std::min(left, x);
                right = std::max(right, x + 1);
            }
        if (left < right) {
            const auto english = names.find(static_cast<std::uint16_t>(j));
            out.plates[key] = {english == names.end() ? std::nullopt : std::optional(english->second),
                               static_cast<std::uint16_t>(left), static_cast<std::uint16_t>(right - left), plate_id};
        }
    }
    out.ink_top = static_cast<std::uint16_t>(top);
    out.ink_height = bottom > top ? static_cast<std::uint16_t>(bottom - top) : 0;

    const auto name_colours = rank_colours(name_hist);
    // Text needs a first and a second colour, so a single one is not enough; with no name ink at
    // all the fixed pair 1 and 10 is used.
    if (name_colours.size() == 1) return std::nullopt;
    if (name_colours.empty()) {
        out.first = 1;
        out.second = 10;
    } else {
        out.first = name_colours[0];
        out.second = name_colours[1];
    }
    const auto plate_colours = rank_colours(plate_hist);
    const auto plate_colour = std::find_if(plate_colours.begin(), plate_colours.end(),
                                           [&](std::uint8_t c) { return c != out.first; });
    // Also catches the case of no plate ink at all, so a top of 65535 is never handed out.
    if (plate_colour == plate_colours.end()) return std::nullopt;
    out.plate_colour = *plate_colour;
    // The spare must be unused by the plates, because draw overwrites its colour and would
    // otherwise tint their pixels. The search runs from 255 down to 1; 0 is never taken.
    const auto free = [&](std::size_t i) { return i != out.first && i != out.second && plate_hist[i] == 0; };
    std::optional<std::uint8_t> spare;
    for (std::size_t i = 255; i >= 2 && !spare; --i)
        if (free(i)) spare = static_cast<std::uint8_t>(i);
    if (!spare && free(1)) spare = 1;
    if (!spare) return std::nullopt;
    out.spare = *spare;
    return out;
}

void PlatesEn::draw(sprites::SpriteLayer& layer, std::uint8_t layer_no, std::uint8_t upper,
                    std::uint16_t upper_sprite, std::uint8_t lower, std::uint16_t lower_sprite, std::int32_t extra,
                    float s) const {
    // Only bit 0 counts for upper, while lower must be exactly 1: a value of 3 shows the upper
    // plate but not the lower.
    const bool show_upper = (upper & 1) != 0, show_lower = lower == 1;
    if (!show_upper && !show_lower) return;
    if (layer.palettes.size() <= std::max<std::size_t>(palette, plates_palette) || layer.palettes[palette].set == 0)
        return;
    sprites::Palette scratch = layer.palettes[palette];
    // Plate ink in plate_colour comes out in the colour of second, matching the English text.
    scratch.colours[plate_colour] = layer.palettes[palette].colours[second];
    scratch.colours[spare] = 0x303030;
    scratch.set = 1;
    layer.palettes[plates_palette] = scratch;

    // The right edge stays at x 588 and the panel grows leftwards: with s 1, extra 0 spans 490 to
    // 588 and extra 56 spans 434 to 588.
    const float g = static_cast<float>(std::clamp(extra, 0, 56));
    layer.push_widget(layer_no, {588.0f - (98.0f + g) * s, 7.0f, (98.0f + g) * s, 100.0f * s},
                      {sprites::WidgetKind::Fill{plates_palette, first}});
    layer.push_widget(layer_no, {588.0f - (54.5f + g / 2.0f) * s, 46.0f * s + 7.0f, 11.0f * s, 9.0f * s},
                      {sprites::WidgetKind::Marker{plates_palette, second}});
    if (plates.empty()) return;

    const auto box = [&](float y0, std::uint16_t sprite) {
        const auto it = plates.find(sprite);
        if (it == plates.end()) return;
        const PlateEn& p = it->second;
        const float x = 588.0f - (96.0f + g) * s, w = (94.0f + g) * s;
        layer.push_widget(layer_no, {x, y0, w, 42.0f * s}, {sprites::WidgetKind::Fill{plates_palette, spare}});
        // Goes from 0 to 2 as g goes from 0 to 56, so the English line grows with the panel.
        const float v = 2.0f * g / 56.0f;
        const float kanji = static_cast<float>(ink_height) * 0.5f * s;
        const bool english = p.english && !p.english->empty();
        const float line = english ? 2.0f * s + (10.0f + v) * s : 0.0f;
        const float y = y0 + std::max(0.0f, (42.0f * s - (line + kanji)) / 2.0f);
        layer.push_widget(layer_no, {x, y, w, kanji},
                          {sprites::WidgetKind::Sprite{plates_palette, p.plate, 0.5f * s,
                                                       {p.left, ink_top, p.width, ink_height}}});
        if (english)
            layer.push_styled_text(layer_no, {588.0f - (94.0f + g) * s, y + kanji + 2.0f * s, (90.0f + g) * s,
                                              (10.0f + v) * s},
                                   *p.english, plates_palette, second, (5.0f + v) * s);
    };
    if (show_upper) box(3.0f * s + 7.0f, upper_sprite);
    if (show_lower) box(55.0f * s + 7.0f, lower_sprite);
}

void PlatesEn::draw(sprites::SpriteLayer& layer, const hud::PlatesCall& call) const {
    draw(layer, call.layer, call.has_a ? 1 : 0, call.sprite_a, call.has_b ? 1 : 0, call.sprite_b, call.shift,
         call.squeeze);
}

std::vector<std::pair<std::uint16_t, std::uint16_t>> clipped_plates(const PlatesEn& plates) {
    std::vector<std::pair<std::uint16_t, std::uint16_t>> out;
    // Halves the width as draw does, so the test is on the drawn size at s 1.
    for (const auto& [sprite, plate] : plates.plates)
        if (static_cast<float>(plate.width) * 0.5f > box_width) out.emplace_back(sprite, plate.width);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace vantrel::plates_en
