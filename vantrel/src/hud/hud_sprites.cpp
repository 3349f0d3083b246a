/*
 * Fills the sprite layer's slots, anchors and palettes from prepared HUD records. A record gives
 * its slot a place, palette and layer but no art (tbl -1), so later code has only the picture to
 * set. set_replay_mark_text settles on art or text before apply_slot_records reads that choice,
 * and set_hud_slot_anchors depends on a slot position, so it runs after the records.
 */
#include "vantrel/hud/hud_sprites.hpp"

#include <algorithm>

#include "vantrel/formats/cg_art.hpp"

namespace vantrel::hud {

void apply_slot_records(const HudSprites& sprites, sprites::SpriteLayer& layer) {
    for (const SlotRecord& r : sprites.slot_records) {
        if (r.slot >= sprites::layer_slots) continue;
        sprites::Slot& s = layer.slots[r.slot];
        s.x = r.x;
        s.y = r.y;
        s.tbl = -1;
        s.rect = {};
        s.pal = r.palette;
        s.layer = r.layer;
        s.keep = true;
    }
    // Comes after the record loop, which would set this slot's art back to -1 if a record names
    // slot 28.
    sprites::Slot& label = layer.slots[28];
    label.tbl = static_cast<std::int16_t>(sprites.label_sprite);
    label.rect = {};
    label.keep = true;
    if (std::holds_alternative<ReplayMarkArt>(sprites.replay_mark)) {
        sprites::Slot& mark = layer.slots[134];
        mark.tbl = static_cast<std::int16_t>(kLegendSheet);
        mark.rect = {6, 0, 6, 2};
        mark.keep = true;
    }
    for (const PlateSlot& p : sprites.plate_slots) {
        // The layer has 207 slots: a record past them has nowhere to go, like a slot record.
        if (static_cast<std::int16_t>(p.slot) < 0 || p.slot >= sprites::layer_slots) continue;
        sprites::Slot& s = layer.slots[p.slot];
        s.tbl = -1;
        s.rect = {};
        s.layer = static_cast<std::uint8_t>(p.layer);
        s.pal = static_cast<std::uint8_t>(p.palette);
        s.keep = true;
        // With English plates the slots are parked at 2048, 2048 in place of the record's own
        // position.
        if (sprites.plates_en) {
            s.x = 2048;
            s.y = 2048;
        } else {
            s.x = p.x;
            s.y = p.y;
        }
    }
}

void set_hud_slot_anchors(sprites::SpriteLayer& layer) {
    const auto set = [&](std::size_t first, std::size_t last, sprites::Anchor a) {
        for (std::size_t i = first; i <= last; ++i) layer.anchors[i] = a;
    };
    set(10, 23, 1);
    set(117, 120, 1);
    set(126, 130, 1);
    set(30, 30, 2);
    set(32, 36, 2);
    set(90, 90, 2);
    set(94, 96, 2);
    set(124, 125, 2);
    set(131, 133, 2);
    // Slot 31 follows its current position: x 319 gives anchor 1, x 320 gives anchor 2.
    layer.anchors[31] = layer.slots[31].x < 320 ? 1 : 2;
}

std::expected<void, FormatError> install_palettes(const PeImage& exe, sprites::SpriteLayer& layer) {
    auto palettes = read_exe_palettes(exe);
    // A read error returns before any palette is touched. Further down, at() throws on a slot past
    // the palette table.
    if (!palettes) return std::unexpected(palettes.error());
    for (const SlotPalette& p : *palettes) {
        sprites::Palette& out = layer.palettes.at(p.slot);
        out.set = 1;
        std::copy(p.colours.begin(), p.colours.end(), out.colours.begin());
    }
    return {};
}

void set_replay_mark_text(HudSprites& sprites, const sprites::SpriteBank& bank, std::string_view text) {
    const auto art = bank.art_image(kLegendSheet);
    // Art counts only from 192 by 32 pixels up; a smaller or absent sheet falls back to the text.
    if (art && art->width > 191 && art->height > 31) sprites.replay_mark = ReplayMarkArt{};
    else sprites.replay_mark = std::string(text);
}

}  // namespace vantrel::hud
