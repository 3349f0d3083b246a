#include "vantrel/front/options.hpp"

#include <algorithm>

#include "vantrel/base/numeric.hpp"

namespace vantrel::front {

namespace {

constexpr std::uint8_t kPalette = 24;
constexpr std::uint8_t kOptionsLayer = 3;
// The port's composed cell of the "Port settings" row, after the source game's 38.
constexpr std::size_t kPortRowCell = 38;

std::int16_t at(std::int16_t origin, std::int32_t d) { return wrapping_add(origin, static_cast<std::int16_t>(d)); }

// The cell `index` of a list into a slot; an index past the list (a table not built by the
// loader) leaves the slot.
void put_cell(sprites::SpriteLayer& layer, std::size_t slot, const std::vector<SpriteCell>& cells, std::size_t index,
              std::int16_t x, std::int16_t y) {
    if (index >= cells.size() || slot >= layer.slots.size()) return;
    const SpriteCell& c = cells[index];
    sprites::Slot& s = layer.slots[slot];
    s.tbl = c.sprite;
    s.rect = {c.col, c.row, c.cols, c.rows};
    s.x = x;
    s.y = y;
    s.pal = kPalette;
    s.layer = kOptionsLayer;
}

void put_sprite(sprites::SpriteLayer& layer, std::size_t slot, std::int16_t sprite, std::int16_t x, std::int16_t y) {
    sprites::Slot& s = layer.slots[slot];
    s.tbl = sprite;
    s.rect = {};
    s.x = x;
    s.y = y;
    s.pal = kPalette;
    s.layer = kOptionsLayer;
}

const std::vector<std::uint8_t>& option_list(const FrontTables& tables, std::size_t option) {
    static const std::vector<std::uint8_t> none;
    return option < tables.option_lists.size() ? tables.option_lists[option] : none;
}

const std::vector<SpriteCell>& cells_for(const FrontTables& tables, bool selected) {
    return selected ? tables.selected_cells : tables.normal_cells;
}

// The picture of control modes 0 to 5 and where it stands.
struct ModePicture {
    std::int16_t sprite, dx, dy;
};
constexpr std::array<ModePicture, 6> kModePictures{{
    {1172, 296, 216},
    {1173, 280, 216},
    {1174, 290, 214},
    {1175, 296, 216},
    {1176, 307, 214},
    {1171, 375, 191},
}};

}  // namespace

std::int32_t option_value(const SaveImage& save, const MenuContext& context, std::size_t option) {
    switch (option) {
    case 0: return save[option_byte::control_mode];
    case 1: return save[option_byte::option1] >> 6;
    case 2: return (context.option2_available & 1) != 0 ? save[option_byte::option2] : 0;
    case 3: return (context.option3_available & 1) != 0 ? save[option_byte::option3] : 1;
    case 4: return save[option_byte::option4];
    case 5: return save[option_byte::option5];
    default: return 0;
    }
}

OptionEffect apply_option_value(SaveImage& save, std::size_t option, std::int32_t value) {
    const auto byte = static_cast<std::uint8_t>(value);
    switch (option) {
    case 0: {
        const bool changed = save[option_byte::control_mode] != byte;
        save[option_byte::control_mode] = byte;
        return changed ? OptionEffect::RebuildInput : OptionEffect::None;
    }
    case 1: {
        std::uint8_t& b = save[option_byte::option1];
        b = static_cast<std::uint8_t>((b & 0x3F) | (byte & 3) << 6);
        return OptionEffect::None;
    }
    case 2: save[option_byte::option2] = byte; return OptionEffect::None;
    case 3: {
        std::uint8_t& b = save[option_byte::option3];
        const std::uint8_t next = value != 0 ? 1 : 0;
        if (b == next) return OptionEffect::None;
        b = next;
        return next == 1 ? OptionEffect::StopSounds : OptionEffect::PlayMenuMusic;
    }
    case 4: save[option_byte::option4] = byte; return OptionEffect::None;
    case 5: save[option_byte::option5] = byte; return OptionEffect::None;
    default: return OptionEffect::None;
    }
}

OptionEffect choose_option_value(Save& save, std::size_t option, std::int32_t value) {
    const OptionEffect effect = apply_option_value(save.image, option, value);
    save.save_on_change("an options change");
    return effect;
}

void hide_option_slots(sprites::SpriteLayer& layer) {
    for (std::size_t n = 144; n <= 182; ++n) layer.slots[n] = kHiddenSlot;
}

bool port_row_has_cells(const FrontTables& tables) {
    return tables.selected_cells.size() > kPortRowCell && tables.normal_cells.size() > kPortRowCell;
}

OptionsOutcome Options::step(const MenuInput& input, const MenuContext& context, const SaveImage& save,
                             const FrontTables& tables, sprites::SpriteLayer& layer, SoundCodes& sounds) {
    if (input.confirm) {
        sounds.push_back(sound_code::chosen);
        return OptionsOutcome::select(cursor);
    }
    if (input.back) {
        sounds.push_back(sound_code::back);
        return OptionsOutcome::back();
    }
    if (input.lever_select == 1 && input.button8) {
        sounds.push_back(sound_code::chosen);
        return OptionsOutcome::select(static_cast<std::int32_t>(kPortSettingsRow));
    }
    const bool two = context.option2_available == 1, three = context.option3_available == 1;
    if (input.lever_select == 1) {
        std::int32_t c = input.power_notch;
        if (!three && c == 3) c = two ? 2 : 1;
        else if (!two && c == 2) c = 1;
        if (c != cursor) sounds.push_back(sound_code::cursor);
        cursor = std::min(c, 5);
    } else if (input.up && cursor > 0) {
        sounds.push_back(sound_code::cursor);
        std::int32_t row = !three && cursor == 4 ? 2 : cursor - 1;
        if (row == 2 && !two) row = 1;
        cursor = row;
    } else if (input.down && cursor <= 5) {
        sounds.push_back(sound_code::cursor);
        std::int32_t row = !two && cursor == 1 ? 3 : cursor + 1;
        if (row == 3 && !three) row = 4;
        cursor = row;
    }

    draw_menu_frame(layer, tables, context, 8);
    const std::int16_t x0 = tables.origin_x, y0 = tables.origin_y;
    for (std::size_t i = 0; i < 6; ++i) {
        const auto& list = option_list(tables, i);
        if (list.empty()) continue;
        const auto& cells = cells_for(tables, static_cast<std::int32_t>(i) == cursor);
        const std::int16_t y = at(y0, 136 + 48 * static_cast<std::int32_t>(i));
        put_cell(layer, 144 + i, cells, list[0], at(x0, 96), y);
        const auto v = static_cast<std::size_t>(option_value(save, context, i));
        if (v + 1 < list.size()) put_cell(layer, 154 + i, cells, list[v + 1], at(x0, 336), y);
    }
    const auto& row6 = cells_for(tables, cursor == static_cast<std::int32_t>(kPortSettingsRow));
    if (row6.size() > kPortRowCell) put_cell(layer, 150, row6, kPortRowCell, at(x0, 96), at(y0, 424));
    return OptionsOutcome::stay();
}

void draw_options_port_item(sprites::SpriteLayer& layer, const FrontTables& tables,
                            const TextColours& colours, const locale::UiStrings& strings,
                            bool selected) {
    const float x0 = tables.origin_x, y0 = tables.origin_y;
    push_menu_text(layer, kOptionsLayer, {x0 + 96, y0 + 420, 300, 32}, strings.get("options_item"), 24,
                   colours[selected ? text_colour::white : text_colour::grey], colours[text_colour::black]);
}

PageOutcome OptionsValue::step(const MenuInput& input, const MenuContext& context, const FrontTables& tables,
                               sprites::SpriteLayer& layer, SoundCodes& sounds) {
    if (input.confirm) {
        sounds.push_back(sound_code::chosen);
        return PageOutcome::chosen(std::max(cursor, 0));
    }
    if (input.back) {
        sounds.push_back(sound_code::back);
        return PageOutcome::cancel();
    }
    const auto& list = option_list(tables, option);
    const std::int32_t last = static_cast<std::int32_t>(list.size()) - 2;
    move_cursor(cursor, input, last, sounds);

    draw_menu_frame(layer, tables, context, option + 1);
    const std::int16_t x0 = tables.origin_x, y0 = tables.origin_y;
    for (std::int32_t i = 0; i <= last; ++i) {
        const auto slot = static_cast<std::size_t>(144 + i);
        if (slot >= layer.slots.size()) break;
        put_cell(layer, slot, cells_for(tables, i == cursor), list[static_cast<std::size_t>(i) + 1], at(x0, 96),
                 at(y0, 160 + 48 * i));
    }
    return PageOutcome::stay();
}

PageOutcome OptionsControl::step(const MenuInput& input, const MenuContext& context, const FrontTables& tables,
                                 sprites::SpriteLayer& layer, SoundCodes& sounds) {
    if (input.confirm) {
        sounds.push_back(sound_code::chosen);
        return PageOutcome::chosen(mode);
    }
    if (input.back) {
        sounds.push_back(sound_code::back);
        return PageOutcome::cancel();
    }
    if (input.lever_select == 1) {
        // Pushing the power lever past its second notch steps to the next mode; it must come
        // back below the third before the next step.
        if (input.power_notch > 2 && last_notch < 3) {
            mode = ((mode + 1) % kControlModes + kControlModes) % kControlModes;
            sounds.push_back(sound_code::cursor);
        }
        last_notch = input.power_notch;
    } else {
        const std::int32_t last = context.pad_modes == 1 ? 6 : 3;
        if (input.up && mode > 0) {
            --mode;
            sounds.push_back(sound_code::cursor);
        } else if (input.down && mode < last) {
            ++mode;
            sounds.push_back(sound_code::cursor);
        }
    }

    draw_menu_frame(layer, tables, context, 1);
    const std::int16_t x0 = tables.origin_x, y0 = tables.origin_y;
    const auto& names = option_list(tables, 0);
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        const std::size_t slot = 144 + i;
        if (slot >= layer.slots.size()) break;
        put_cell(layer, slot, cells_for(tables, static_cast<std::int32_t>(i) == mode), names[i + 1], at(x0, 32),
                 at(y0, 136 + 48 * static_cast<std::int32_t>(i)));
    }
    // A mode above 6 (a damaged save) has no picture: the tables hold six captions.
    const bool panel = (context.guide_style == 3 && mode < 5) || tables.is_dreamcast;
    if (panel || mode < 0 || mode > 6) {
        layer.slots[154] = kHiddenSlot;
        layer.slots[155] = kHiddenSlot;
    } else if (mode == 6) {
        put_sprite(layer, 155, 1185, at(x0, 384), at(y0, 248));
        put_sprite(layer, 154, 1181, at(x0, 312), at(y0, 144));
    } else {
        const ModePicture& p = kModePictures[static_cast<std::size_t>(mode)];
        put_sprite(layer, 155, p.sprite, at(x0, p.dx), at(y0, p.dy));
        put_sprite(layer, 154, static_cast<std::int16_t>(tables.mode_captions[static_cast<std::size_t>(mode)]),
                   at(x0, 280), at(y0, 144));
    }
    return PageOutcome::stay();
}

}  // namespace vantrel::front
