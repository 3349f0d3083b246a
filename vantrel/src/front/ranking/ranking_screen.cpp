#include "vantrel/front/ranking.hpp"

#include <algorithm>

namespace vantrel::front {

namespace {

constexpr std::uint8_t kRankingScreenPalette = 4;
constexpr std::uint8_t kRankingScreenLayer = 3;
constexpr std::int32_t kStepPixels = 32;

std::int32_t wheel_index(std::int32_t wheel, std::int32_t k) {
    const std::int32_t n = static_cast<std::int32_t>(kRankingGlyphs);
    return ((wheel + k) % n + n) % n;
}

RankingName name_of(std::uint32_t word) {
    return {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
            static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)};
}

// The wheel speed of a brake notch; none for the notches that let the wheel settle or others.
std::optional<std::int32_t> notch_speed(std::uint8_t notch) {
    switch (notch) {
    case 0: return -16;
    case 1: return -8;
    case 2: return -4;
    case 3: return -2;
    case 7: return 2;
    case 8: return 4;
    case 9: return 8;
    case 10: return 16;
    default: return std::nullopt;
    }
}

// A started step always completes: the offset moves on away from zero.
void settle(std::int32_t& offset) {
    if (offset > 0) offset += 2;
    else if (offset < 0) offset -= 2;
}

}  // namespace

std::optional<RankingScreen> RankingScreen::create(const RankingTables& tables,
                                                   const std::array<std::int16_t, 10>& digits,
                                                   const RankingResult& result) {
    if (result.stage >= kRankingStages) return std::nullopt;
    const std::int16_t t = tables.stage_tables[result.stage];
    if (t < 0 || static_cast<std::size_t>(t) >= result.tables.size()) return std::nullopt;
    const auto score = static_cast<std::uint16_t>(std::clamp(result.score, 0, 9999));
    const RankingTable& old = result.tables[static_cast<std::size_t>(t)];
    std::optional<std::size_t> position;
    for (std::size_t r = 0; r < old.size(); ++r) {
        const bool lower = old[r].score < score;
        const bool tie_gives_way = result.mark != 0 && old[r].score == score && (old[r].mark & 1) == 0;
        if (lower || tie_gives_way) {
            position = r;
            break;
        }
    }
    if (!position) return std::nullopt;

    RankingScreen s;
    s.tables = tables;
    s.digits = digits;
    s.rows = old;
    for (std::size_t r = old.size() - 1; r > *position; --r) s.rows[r] = s.rows[r - 1];
    s.rows[*position] = {{kBlankGlyph, kBlankGlyph, kBlankGlyph, kBlankGlyph}, score, result.mark, 0};
    s.stage = result.stage;
    s.table = static_cast<std::size_t>(t);
    s.position = *position;
    s.keep_timed_out = result.keep_timed_out;
    s.last_notch = result.power_notch;
    return s;
}

std::int16_t RankingScreen::glyph(std::uint32_t index) const {
    return index < tables.glyphs.size() ? tables.glyphs[index] : std::int16_t{-1};
}

void RankingScreen::check_name() {
    RankingName& name = rows[position].name;
    bool replace = std::find(tables.filter_names.begin(), tables.filter_names.end(), name) != tables.filter_names.end();
    for (const RankingName& f : tables.filter_endings)
        if (f[1] == name[1] && f[2] == name[2] && f[3] == name[3] && f[0] != name[0]) replace = true;
    for (const RankingName& f : tables.filter_beginnings)
        if (f[0] == name[0] && f[1] == name[1] && f[2] == name[2] && f[3] != name[3]) replace = true;
    if (replace) name = name_of(tables.default_names[stage]);
}

void RankingScreen::close_name(SoundCodes& sounds) {
    sounds.push_back(sound_code::name_complete);
    end_tick = ticks + 30;
    check_name();
    accepted = true;
}

RankingOutcome RankingScreen::step(const MenuInput& input, SoundCodes& sounds) {
    if (phase == RankingPhase::Entry) {
        step_entry(input, sounds);
        return RankingOutcome::Stay;
    }
    return step_table(input, sounds);
}

void RankingScreen::step_entry(const MenuInput& input, SoundCodes& sounds) {
    bool lever_press = false;
    if (input.lever_select == 1) {
        lever_press = last_notch == 0 && input.power_notch != 0;
        last_notch = input.power_notch;
    }
    const SpriteCell& hint = input.lever_select == 1 ? tables.hint_levers : tables.hint_keys;

    if (ticks == 0) {
        apply_placements(slots, tables.entry_placements);
        slots.show(28, 609);
        slots.show(107, tables.rank_sprites[position]);
        slots.place(108, 1053, 80, 72, kRankingScreenPalette, kRankingScreenLayer);
        slots.place(12, 1052, 288, 324, kRankingScreenPalette, kRankingScreenLayer);
        slots.place(15, 48, 112, 392, kRankingScreenPalette, kRankingScreenLayer);
        slots.place(16, 52, 80, 360, kRankingScreenPalette, kRankingScreenLayer);
        slots.place(17, 52, 496, 360, kRankingScreenPalette, kRankingScreenLayer);
        sounds.push_back(sound_code::ranking_music);
    }
    {
        sprites::Slot& s = slots.touch(109);
        s.tbl = hint.sprite;
        s.rect = {hint.col, hint.row, hint.cols, hint.rows};
        s.x = 408;
        s.y = 60;
        s.pal = kRankingScreenPalette;
        s.layer = kRankingScreenLayer;
    }
    ++ticks;

    RankingName& name = rows[position].name;
    if (end_tick == kNameOpen) {
        std::optional<std::int32_t> speed;
        bool settles = false;
        if (input.lever_active == 1) {
            speed = notch_speed(input.brake_notch);
            settles = input.brake_notch >= 4 && input.brake_notch <= 6;
        } else if (input.left_held) {
            hold = std::min(hold, 0) - 1;
            const std::int32_t held = -hold;
            speed = held <= 4 ? -2 : held <= 9 ? -4 : held <= 14 ? -8 : -16;
        } else if (input.right_held) {
            speed = hold < 4 ? 2 : hold <= 8 ? 4 : hold <= 13 ? 8 : 16;
            hold = std::max(hold, 0) + 1;
        } else {
            hold = 0;
            settles = true;
        }
        if (speed) offset += *speed;
        if (settles) settle(offset);
        if (offset >= kStepPixels) {
            offset -= kStepPixels;
            wheel = wheel_index(wheel, -1);
            sounds.push_back(sound_code::wheel);
        } else if (offset < -(kStepPixels - 1)) {
            offset += kStepPixels;
            wheel = wheel_index(wheel, 1);
            sounds.push_back(sound_code::wheel);
        }

        if (input.confirm || lever_press) {
            if (wheel == kDeleteGlyph) {
                sounds.push_back(sound_code::deleted);
                if (letters > 0) name[--letters] = kBlankGlyph;
            } else if (wheel == kEndGlyph) {
                for (std::size_t i = letters; i < name.size(); ++i) name[i] = kBlankGlyph;
                letters = name.size();
                close_name(sounds);
            } else {
                sounds.push_back(sound_code::chosen);
                name[letters++] = static_cast<std::uint8_t>(wheel);
                if (letters == name.size()) close_name(sounds);
            }
        }
    }

    for (std::size_t i = 0; i < 4; ++i)
        slots.place(85 + i, glyph(i < letters ? name[i] : kBlankGlyph), static_cast<std::int16_t>(272 + 32 * i), 252,
                    kRankingScreenPalette, kRankingScreenLayer);

    const std::int32_t e = offset;
    auto wheel_slot = [&](std::size_t slot, std::int32_t k, std::int32_t x, std::int32_t y) {
        slots.place(slot, glyph(static_cast<std::uint32_t>(wheel_index(wheel, k))), static_cast<std::int16_t>(x),
                    static_cast<std::int16_t>(y), kRankingScreenPalette, kRankingScreenLayer);
    };
    if (e == 0) wheel_slot(13, 0, 304, 352);
    else wheel_slot(13, 0, 304 + 3 * e / 2, 360);
    if (e > 0) {
        wheel_slot(69, -1, 256 + e + e / 2, 360);
        for (std::int32_t k = 2; k <= 6; ++k) wheel_slot(68 + static_cast<std::size_t>(k), -k, 288 - 32 * k + e, 360);
        if (e > 15) wheel_slot(75, -7, 64 + e, 360);
    } else {
        for (std::int32_t k = 1; k <= 5; ++k) wheel_slot(68 + static_cast<std::size_t>(k), -k, 288 - 32 * k + e, 360);
        if (e >= -16) wheel_slot(74, -6, 96 + e, 360);
    }
    wheel_slot(77, 1, 352 + e + (e < 0 ? e / 2 : 0), 360);
    for (std::int32_t k = 2; k <= 5; ++k) wheel_slot(76 + static_cast<std::size_t>(k), k, 320 + 32 * k + e, 360);
    if (e <= 16) wheel_slot(82, 6, 512 + e, 360);
    if (e <= -16) wheel_slot(83, 7, 544 + e, 360);

    const std::int32_t r = std::max(kEntryTicks - ticks, 0);
    const std::int32_t secs = std::min(r / 30, 999);
    const std::int32_t frame = r % 30;
    if (frame <= 25) {
        slots.show(24, digits[static_cast<std::size_t>(secs / 100)]);
        slots.show(25, digits[static_cast<std::size_t>(secs / 10 % 10)]);
        slots.show(26, digits[static_cast<std::size_t>(secs % 10)]);
    } else {
        const std::int16_t blink = frame <= 27 ? 1035 : 1036;
        for (std::size_t n = 24; n <= 26; ++n) slots.show(n, blink);
    }
    slots.show(27, 1038);

    if (ticks == kEntryTicks || ticks == end_tick) {
        phase = RankingPhase::Table;
        ticks = 0;
        check_name();
        accepted = accepted || keep_timed_out;
    }
}

RankingOutcome RankingScreen::step_table(const MenuInput& input, SoundCodes& sounds) {
    if (ticks == 0) {
        apply_placements(slots, tables.table_placements);
        slots.show(107, -1);
        slots.show(103, tables.stage_titles[stage][0]);
        slots.show(104, tables.stage_titles[stage][1]);
        slots.show(108, 1043);
        for (std::size_t i = 0; i < 4; ++i) slots.show(109 + i, static_cast<std::int16_t>(1045 + i));
        slots.show(113, 1044);
        for (std::size_t r = 0; r < 10; ++r) {
            const auto y = static_cast<std::int16_t>(92 + 32 * r);
            for (std::size_t c = 0; c < 8; ++c)
                slots.place(13 + 8 * r + c, glyph(kBlankGlyph), tables.column_x[c], y, kRankingScreenPalette, kRankingScreenLayer);
            slots.place(93 + r, -1, static_cast<std::int16_t>(tables.column_x[3] + 32), y, kRankingScreenPalette, kRankingScreenLayer);
        }
    }
    ++ticks;

    if (ticks & 4)
        slots.place(12, tables.row_highlights[position], 96, static_cast<std::int16_t>(92 + 32 * position), kRankingScreenPalette,
                    kRankingScreenLayer);
    else
        slots.show(12, -1);

    if (ticks < 140) {
        for (std::size_t r = 0; r < 10; ++r) {
            const RankingRow& row = rows[r];
            const std::uint16_t shown = std::min<std::uint16_t>(row.score, 9999);
            const std::uint32_t score_digits[] = {shown / 1000u, shown / 100u % 10u, shown / 10u % 10u, shown % 10u};
            for (std::size_t c = 0; c < 8; ++c) {
                const std::int32_t age = ticks - static_cast<std::int32_t>(8 * r + c);
                if (age < 0) continue;
                if (age <= 15) {
                    slots.show(13 + 8 * r + c, tables.pair[static_cast<std::size_t>(age % 2)]);
                    continue;
                }
                slots.show(13 + 8 * r + c, glyph(c < 4 ? row.name[c] : score_digits[c - 4]));
                if (c == 3) slots.show(93 + r, row.mark == 0 ? std::int16_t{-1} : static_cast<std::int16_t>(711 + row.mark));
            }
        }
    }

    if (ticks > 150 || input.button20 || input.button8) {
        sounds.push_back(sound_code::ranking_music_release);
        return RankingOutcome::Done;
    }
    return RankingOutcome::Stay;
}

void RankingScreen::draw(sprites::SpriteLayer& layer) const {
    slots.apply(layer);
    if (phase != RankingPhase::Table) return;
    const std::array<std::int32_t, 2> left[] = {{0, 0}, {80, 0}, {80, 480}, {0, 480}};
    const std::array<std::int32_t, 2> right[] = {{560, 0}, {640, 0}, {640, 480}, {560, 480}};
    layer.push_fan(left, 0xFF000000u);
    layer.push_fan(right, 0xFF000000u);
}

void draw_ranking_hints(const RankingScreen& screen, sprites::SpriteLayer& layer, std::string_view select_text,
                        std::string_view confirm_text) {
    if (screen.phase != RankingPhase::Entry) return;
    std::vector<TextRun> select;
    push_plain_run(select, std::string(select_text));
    push_gap_run(select, 0.5f);
    push_button_run(select, kPadLeftRight);
    push_rich_text(layer, 3, {408.0f, 60.0f, 176.0f, 32.0f}, select, 14.0f);
    std::vector<TextRun> confirm;
    push_plain_run(confirm, std::string(confirm_text));
    push_gap_run(confirm, 0.5f);
    push_button_run(confirm, kGlyphA);
    push_rich_text(layer, 3, {408.0f, 92.0f, 176.0f, 32.0f}, confirm, 14.0f);
}

}  // namespace vantrel::front
