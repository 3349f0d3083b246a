// The bonus game's HUD: the slots the drive's bonus state asks for, rewritten every bonus tick.
// The state's values in the order it holds them: the score's flag word and the score (the
// distance readout), the three state sprites, the first marker's offset (the impact gauge),
// the time left, the markers byte (set when the countdown ends) and the alternate byte (set
// when time runs out).

#include <algorithm>
#include <string>

#include "vantrel/play/bonus.hpp"
#include "vantrel/sprites/sprite_layer.hpp"

namespace vantrel::play {

namespace {

constexpr std::int16_t kBonusFirstMarker = 731;
constexpr std::int16_t kBonusSecondMarker = 730;
constexpr std::int16_t kBonusAltSprite = 594;
constexpr std::int16_t kBonusScoreLabel = 88;
constexpr std::int16_t kBonusBlinkA = 1035;
constexpr std::int16_t kBonusBlinkB = 1036;
constexpr std::int16_t kBonusTimerLabel = 1038;

std::int16_t bonus_wrap16(std::int64_t v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v & 0xFFFF)); }

void show_bonus_slot(sprites::SpriteLayer& layer, std::size_t n, std::int64_t x, std::int64_t y, std::int16_t tbl,
          std::uint8_t pal) {
    sprites::Slot& s = layer.slots[n];
    s.x = bonus_wrap16(x);
    s.y = bonus_wrap16(y);
    s.tbl = tbl;
    s.rect = {};
    s.pal = pal;
    s.layer = 3;
    s.keep = true;
}

// Hidden, but kept through the layer's clear.
void hide_bonus_slot(sprites::SpriteLayer& layer, std::size_t n) {
    layer.slots[n] = sprites::Slot{};
    layer.slots[n].keep = true;
}

void set_bonus_art(sprites::SpriteLayer& layer, std::size_t n, std::int16_t tbl) {
    sprites::Slot& s = layer.slots[n];
    s.tbl = tbl;
    s.rect = {};
    s.keep = true;
}

std::int16_t bonus_sprite_id(std::uint16_t v) { return static_cast<std::int16_t>(v); }

// Right-aligned in five places without leading zeros; longer scores show their first five
// digits.
void write_bonus_score(std::int32_t score, const BonusHudTables& t, sprites::SpriteLayer& layer) {
    const std::string s = std::to_string(std::max(score, 0));
    const std::size_t n = s.size();
    const std::size_t lead = n <= 5 ? 5 - n : 0;
    const BonusPoint at = t.bonus_layout[3];
    for (std::size_t k = 0; k < 5; ++k) {
        if (k < lead || k >= lead + n) {
            hide_bonus_slot(layer, 100 + k);
            continue;
        }
        const int digit = s[k - lead] - '0';
        show_bonus_slot(layer, 100 + k, std::int64_t{at.x} + 24 + 16 * static_cast<std::int64_t>(k), std::int64_t{at.y} + 32,
             t.score_digits[static_cast<std::size_t>(digit)], 4);
    }
}

// The last four ticks of every second show a blink sprite in all three places.
void write_bonus_timer(std::int32_t timer, const BonusHudTables& t, sprites::SpriteLayer& layer) {
    const std::int32_t ticks = std::max(timer, 0);
    const std::int32_t phase = ticks % 30;
    if (phase >= 26) {
        const std::int16_t blink = phase <= 27 ? kBonusBlinkA : kBonusBlinkB;
        for (std::size_t n = 24; n <= 26; ++n) set_bonus_art(layer, n, blink);
    } else {
        const std::int32_t q = std::min(ticks / 30, 999);
        set_bonus_art(layer, 24, t.timer_digits[static_cast<std::size_t>(q / 100)]);
        set_bonus_art(layer, 25, t.timer_digits[static_cast<std::size_t>(q / 10 % 10)]);
        set_bonus_art(layer, 26, t.timer_digits[static_cast<std::size_t>(q % 10)]);
    }
    set_bonus_art(layer, 27, kBonusTimerLabel);
}

}  // namespace

void write_bonus_hud(const engine::BonusState& st, const BonusHudTables& t, sprites::SpriteLayer& layer) {
    const bool alt = (st.time_up_shown & 1) != 0;
    if ((st.clock_shown & 1) != 0) {
        show_bonus_slot(layer, 54, std::int64_t{st.gauge} + t.bonus_layout[0].x, t.bonus_layout[0].y, kBonusFirstMarker, 4);
        show_bonus_slot(layer, 55, t.bonus_layout[1].x, t.bonus_layout[1].y, kBonusSecondMarker, 4);
    }
    if ((st.sprite_a.shown & 1) != 0) {
        if (st.sprite_a.sprite == 728) show_bonus_slot(layer, 56, 160, 172, 728, 4);
        else show_bonus_slot(layer, 56, 240, alt ? 200 : 164, bonus_sprite_id(st.sprite_a.sprite), 4);
    } else {
        hide_bonus_slot(layer, 56);
    }
    if ((st.sprite_b.shown & 1) != 0) show_bonus_slot(layer, 57, st.sprite_b.sprite == 729 ? 136 : 272, 172, bonus_sprite_id(st.sprite_b.sprite), 4);
    else hide_bonus_slot(layer, 57);
    if (alt) show_bonus_slot(layer, 58, 232, 240, kBonusAltSprite, 4);
    if ((st.sprite_c.shown & 1) != 0)
        show_bonus_slot(layer, 62, t.bonus_layout[2].x, t.bonus_layout[2].y, bonus_sprite_id(st.sprite_c.sprite), 15);
    if ((st.readout_on & 1) != 0) {
        show_bonus_slot(layer, 105, t.bonus_layout[3].x, t.bonus_layout[3].y, kBonusScoreLabel, 4);
        write_bonus_score(st.readout_m, t, layer);
    } else {
        for (std::size_t n = 100; n <= 105; ++n) hide_bonus_slot(layer, n);
    }
    write_bonus_timer(st.time_left, t, layer);
}

void hide_bonus_hud(sprites::SpriteLayer& layer) {
    for (const std::size_t n : {54, 55, 56, 57, 58, 62}) hide_bonus_slot(layer, n);
}

}  // namespace vantrel::play
