/*
 * Turns a HudFrame into slot pictures, palette colours, widgets and fans on a SpriteLayer, and
 * moves the speed needle between ticks. draw_hud handles the cab display, and draw_cab_signal_lamp
 * takes the same frame for the gauge and lamp. Both change HudSprites, which carries state from
 * tick to tick: the high-speed flag, the lamp's hold and the gauge's last draw. Speedometer keeps
 * no link to the gauge; it works out the needle's points again and searches the layer's fans for
 * them, so set_speed has to follow the drawing.
 */
#include "vantrel/hud/hud_draw.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>

#include "vantrel/base/numeric.hpp"
#include "vantrel/english/locale/name_frame.hpp"
#include "vantrel/english/slots/slot_writes.hpp"
#include "vantrel/hud/route_strip.hpp"

namespace vantrel::hud {

namespace {

using sprites::SpriteLayer;

void show(SpriteLayer& layer, std::size_t slot, std::int32_t art) {
    sprites::Slot& s = layer.slots[slot];
    s.tbl = static_cast<std::int16_t>(art);
    s.rect = {};
    s.keep = true;
}

// The overload without a palette leaves the slot's palette as it was.
void show(SpriteLayer& layer, std::size_t slot, std::int32_t art, std::uint8_t pal) {
    show(layer, slot, art);
    layer.slots[slot].pal = pal;
}

void hide(SpriteLayer& layer, std::size_t slot) { layer.slots[slot].tbl = -1; }

void show_clock(const HudSprites& sp, SpriteLayer& layer, std::size_t first, std::int32_t value, std::uint8_t pal) {
    const std::int32_t t = std::max(value, 0);
    // Times count 30 ticks a second, and negative ones show as zero. 112530 ticks are 1 hour, 2
    // minutes and 31 seconds. The tens of minutes and seconds have their own art table, indexed 0
    // to 5.
    const std::int32_t m = (t / 1800) % 60, s = (t / 30) % 60;
    const std::array<std::uint16_t, 6> arts{sp.clock_digits[static_cast<std::size_t>((t / 1080000) % 10)],
                                            sp.clock_digits[static_cast<std::size_t>((t / 108000) % 10)],
                                            sp.clock_tens[static_cast<std::size_t>(m / 10)],
                                            sp.clock_digits[static_cast<std::size_t>(m % 10)],
                                            sp.clock_tens[static_cast<std::size_t>(s / 10)],
                                            sp.clock_digits[static_cast<std::size_t>(s % 10)]};
    for (std::size_t k = 0; k < 6; ++k) show(layer, first + k, arts[k], pal);
}

std::uint8_t sign_palette(std::uint16_t code) {
    if (code <= 8 || code == 103 || code == 104 || code == 388) return 10;
    if (code == 105) return 4;
    return 9;
}

// Sets the layer's anchor for a scope and restores the old one on every way out. Copying is barred
// because a copy would restore it a second time.
struct AnchorScope {
    SpriteLayer& layer;
    sprites::Anchor saved;
    AnchorScope(SpriteLayer& l, sprites::Anchor a) : layer(l), saved(l.anchor) { l.anchor = a; }
    ~AnchorScope() { layer.anchor = saved; }
    AnchorScope(const AnchorScope&) = delete;
    AnchorScope& operator=(const AnchorScope&) = delete;
};

void full_reset(SpriteLayer& layer, std::size_t slot) { slots::reset_slot(layer, slot); }

}  // namespace

PlateFit plate_fit(const HudSprites& sprites, const SpriteLayer& layer) {
    // Half the extra width in unscaled pixels; a scale of 0 counts as 1 to avoid dividing by zero.
    const double half = static_cast<double>(layer.wide / 2) / static_cast<double>(std::max<std::size_t>(layer.scale, 1));
    if (sprites.sign_layout) return plate_fit(half, sprites.sign_layout->left, sprites.sign_layout->right);
    // With no layout to collide with, nothing is squeezed and the shift is capped at 56.
    return {1.0f, saturate_cast<std::int32_t>(std::min(std::floor(half), 56.0))};
}

// Decides how the sign keeps clear of the plates. v is the limit c plus a gap of 4, less the extra
// half width a, and b has to stay at or beyond it.
PlateFit plate_fit(double a, double b, double c) {
    const double v = c + 4.0 - std::max(a, 0.0);
    if (b - v < 0.0) {
        // Scaling about x 588 moves b exactly onto v. With a 0, b 200 and c 390, v is 394 and q is
        // 194 / 388, or 0.5, and 588 - 388 * 0.5 is 394.
        const double q = std::clamp((588.0 - v) / (588.0 - b), 0.0, 1.0);
        return {static_cast<float>(q), 0};
    }
    // There is room, so the sign moves by the extra width but never past v. With a 30.7, b 400 and
    // c 300 the room is 126 and the shift is 30.
    const double shift = std::min(std::clamp(std::floor(a), 0.0, 56.0), std::floor(b - v));
    return {1.0f, saturate_cast<std::int32_t>(shift)};
}

// Draws by recolouring instead of changing slots: each digit owns seven entries of palette 4, one
// a segment, from 219 to 239. Without that palette it does nothing.
void draw_counter(const HudSprites& sprites, std::int32_t value, SpriteLayer& layer) {
    if (!palette4_ready(layer)) return;
    const std::int32_t v = std::clamp(value, 0, 999);
    const std::array<std::int32_t, 3> digits{v / 100, (v / 10) % 10, v % 10};
    auto& p = layer.palettes[4].colours;
    for (std::size_t k = 0; k < 3; ++k) {
        const std::uint8_t mask = sprites.segment_masks[static_cast<std::size_t>(digits[k])];
        for (std::size_t j = 0; j < 7; ++j) p[219 + 7 * k + j] = (mask >> j) & 1 ? 0xFF0000u : 0x555555u;
    }
}

NeedlePoints needle_points(float speed) {
    // The order of arguments matters: std::max and std::min return the first one when the compare
    // fails, which is how a NaN gets through.
    const double v = std::min(std::max(static_cast<double>(speed), 0.0), 120.0);
    // A NaN speed stays NaN here and every coordinate converts to 0.
    const double a = v * std::numbers::pi * 0.0125 - 3.0 * std::numbers::pi / 4.0;
    const double s = std::sin(a), c = std::cos(a);
    const auto i = [](double d) { return saturate_cast<std::int32_t>(d); };
    return {{{i(80.0 + 4.0 * c + 20.0 * s), i(409.0 + 4.0 * s - 20.0 * c)},
             {i(80.0 + 58.0 * s), i(409.0 - 58.0 * c)},
             {i(80.0 - 4.0 * c + 20.0 * s), i(409.0 - 4.0 * s - 20.0 * c)}}};
}

void draw_gauge(const HudSprites& sprites, float speed, SpriteLayer& layer) {
    if (sprites.gauge_kind != 1) return;
    sprites::Slot& s = layer.slots[129];
    show(layer, 129, 0x54A, 4);
    s.x = sprites.needle_pos.x;
    s.y = sprites.needle_pos.y;
    s.layer = 3;
    const NeedlePoints p = needle_points(speed);
    AnchorScope scope(layer, 1);
    // Speedometer::set_speed recognises the needle by this colour and these points, so a change to
    // either has to be made there too.
    layer.push_fan(p, kNeedleColour);
}

void draw_hud(HudSprites& sp, const HudFrame& f, SpriteLayer& layer) {
    // 1. Handle gauges.
    const auto handle = [&](std::size_t slot, std::int16_t x, std::uint16_t art) {
        show(layer, slot, art, 4);
        layer.slots[slot].x = x;
        layer.slots[slot].y = 16;
        layer.slots[slot].layer = 2;
    };
    // The notches are limited to the last sprite of each handle, 10 for the brake and 5 for the
    // power.
    handle(31, 590, sp.brake_sprites[std::min<std::size_t>(f.brake, 10)]);
    handle(126, 11, sp.power_sprites[std::min<std::size_t>(f.power, 5)]);

    // 2. Clocks, frozen while a station is passed.
    if (f.passing == 0) {
        if (f.clocks_on != 0) {
            show(layer, 10, 0x206, 4);
            // Widened to 64 bits so that adding the second cannot overflow. With 9000 scheduled, a
            // clock of 9029 still has palette 5 and 9030 turns to 4.
            const std::int64_t late_from = std::int64_t{f.scheduled} + 30;
            show_clock(sp, layer, 11, f.clock, std::int64_t{f.clock} < late_from ? 5 : 4);
            // The stop flag moves picture and palette together: 0x207 with palette 5 when set,
            // 0x208 with palette 6 when not.
            show(layer, 17, 0x208 - f.stop_flag, 4);
            show_clock(sp, layer, 18, f.scheduled, static_cast<std::uint8_t>(6 - f.stop_flag));
        } else {
            for (std::size_t s = 10; s <= 23; ++s) hide(layer, s);
        }
    }

    // 3. Plates.
    if (f.plate_a.flag != 0) show(layer, 131, f.plate_a.sprite);
    show(layer, 132, 0x4B8);
    if (f.plate_b.flag != 0) show(layer, 133, f.plate_b.sprite);
    if (sp.plates_en) {
        const PlateFit fit = plate_fit(sp, layer);
        const PlatesCall call{layer.slots[132].layer, f.plate_a.flag != 0, f.plate_b.flag != 0, f.plate_a.sprite,
                              f.plate_b.sprite, fit.shift, fit.squeeze};
        AnchorScope scope(layer, 2);
        sp.plates_en(layer, call);
    }

    // 4. The remaining-time counter.
    if (f.counter_on != 0) {
        const std::uint8_t pal = f.remaining2 >= 15 ? 5 : 4;
        // While a change is pending the slots cycle over three ticks: art 1035, art 1036, then the
        // digits themselves.
        if (f.pending != 0 && f.pending2 % 3 != 2) {
            for (std::size_t s = 24; s <= 26; ++s) show(layer, s, f.pending2 % 3 == 0 ? 1035 : 1036, pal);
        } else {
            const std::int32_t v = std::clamp(f.remaining, 0, 999);
            show(layer, 24, sp.time_digits[static_cast<std::size_t>(v / 100)], pal);
            show(layer, 25, sp.time_digits[static_cast<std::size_t>((v / 10) % 10)], pal);
            show(layer, 26, sp.time_digits[static_cast<std::size_t>(v % 10)], pal);
        }
        show(layer, 27, 0x40E, pal);
        show(layer, 28, sp.label_sprite, 4);
    } else {
        for (std::size_t s = 24; s <= 27; ++s) hide(layer, s);
        // The label may outlast the digits, since the coupling timer uses the same slots under it.
        if (f.keep_time_label == 0) hide(layer, 28);
    }

    // 5. The station sign.
    if (f.sign.flag == 1) {
        show(layer, 29, f.sign.sprite);
        const std::uint8_t pal = sign_palette(f.sign.code);
        const std::int32_t x = sp.sign_pos.x, y = sp.sign_pos.y;
        sprites::Slot& code = layer.slots[30];
        if (!sp.plates_en) {
            show(layer, 30, f.sign.code, pal);
            code.x = sp.sign_pos.x;
            code.y = sp.sign_pos.y;
        } else {
            // The same fit that the plates were drawn with, so the sign and the plates move
            // together.
            const PlateFit fit = plate_fit(sp, layer);
            const std::array<float, 2>* box = nullptr;
            if (sp.sign_layout) {
                const auto it = sp.sign_layout->boxes.find(f.sign.code);
                if (it != sp.sign_layout->boxes.end()) box = &it->second;
            }
            // A code with no box takes the branch below even when a squeeze is asked for, and its
            // shift is then 0.
            if (box && fit.squeeze < 1.0f) {
                // The slot is moved to 2048, 2048 and a scaled widget carries the sign instead. It
                // shrinks about the point 588, 7: at q 0.5, x 388 becomes 488 and y 27 becomes 17.
                code.x = 2048;
                code.y = 2048;
                const float q = fit.squeeze;
                AnchorScope scope(layer, 2);
                layer.push_widget(2,
                                  {588.0f - (588.0f - static_cast<float>(x)) * q, 7.0f + (static_cast<float>(y) - 7.0f) * q,
                                   (*box)[0] * q, (*box)[1] * q},
                                  {sprites::WidgetKind::Sprite{pal, f.sign.code, q, {}}});
            } else {
                show(layer, 30, f.sign.code, pal);
                const std::int64_t shifted = std::int64_t{x} - fit.shift;
                // The shifted value is limited to the 16-bit range before the cast, so it cannot
                // wrap round to the other side.
                code.x = static_cast<std::int16_t>(std::clamp<std::int64_t>(
                    shifted, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()));
                code.y = static_cast<std::int16_t>(y);
            }
        }
    } else {
        hide(layer, 29);
        hide(layer, 30);
    }

    // 6.
    for (std::size_t s : {124u, 125u, 32u, 33u, 34u, 35u, 36u}) hide(layer, s);

    // 7. The distance-to-stop panel.
    if (f.panel_allowed != 0) {
        sprites::Slot& header = layer.slots[90];
        header.y = 408;
        header.keep = true;
        if (!f.panel_on) {
            show(layer, 90, 711);
            header.x = 496;
        } else {
            const std::int32_t d = std::max(f.dist_i, -999);
            const std::int64_t tol = f.tolerance;
            std::size_t g = 0;
            std::uint8_t digit_pal = 6;
            // With a stop ahead the header shows where the train stands. For a tolerance of 3,
            // distances 10, 2, -2 and -8 give g 1, 2, 3 and 4. With no stop g stays 0 and the
            // digits keep palette 6.
            if (f.stop_flag != 0) {
                if (d > tol) g = 1;
                else if (d >= 0) g = 2;
                else if (d >= -tol) g = 3;
                else g = 4;
                digit_pal = g == 4 ? 5 : 4;
            }
            show(layer, 90, std::array<std::int32_t, 5>{89, 88, 90, 92, 94}[g], 4);
            header.x = 496;
            // The digits show the size of the distance without a minus sign; past the stop only
            // the header and palette tell.
            const std::int64_t mag = std::llabs(std::int64_t{d});
            constexpr std::array<std::int16_t, 5> xs{522, 536, 552, 568, 584};
            std::int64_t div = 10000;
            bool leading = true;
            for (std::size_t k = 0; k < 5; ++k, div /= 10) {
                // Mod 10: the panel has ten digits however far the stop is.
                const std::size_t digit = static_cast<std::size_t>((mag / div) % 10);
                sprites::Slot& s = layer.slots[32 + k];
                s.x = xs[k];
                s.y = 440;
                s.layer = 2;
                s.keep = true;
                // Leading zeros are left out, but the last place always shows: 42 fills two slots
                // and 0 shows a single zero.
                if (digit != 0 || k == 4) leading = false;
                if (leading) s.tbl = -1;
                else show(layer, 32 + k, sp.panel_digits[digit], digit_pal);
            }
        }
    } else {
        hide(layer, 90);
    }

    // 8. The speed readout.
    if (sp.gauge_kind != 0 && f.speed_mode != 0) {
        const std::int32_t s = saturate_cast<std::int32_t>(f.speed);
        // Two thresholds keep the display from flickering: it turns on at 120 and stays on until
        // the speed falls below 100.
        if (sp.high_speed != 0) sp.high_speed = s > 99 ? 1 : 0;
        else sp.high_speed = s >= 120 ? 1 : 0;
        bool wide = sp.high_speed != 0;
        if (f.speed_mode == 2) {
            // The flag is stored as well, so after mode 2 ends the lower threshold applies first.
            sp.high_speed = 1;
            wide = true;
        }
        draw_counter(sp, s, layer);
        const bool shown = f.panel_allowed != 0 && f.notice_active == 0;
        if (wide && shown) show(layer, 117, 0x53);
        else hide(layer, 117);
        if (f.speed_mode == 2 && shown) {
            constexpr std::array<std::int32_t, 8> limits{0, 30, 70, 110, 160, 210, 245, 275};
            const std::int32_t step = std::clamp(f.limit_step, 0, 7);
            // How far the speed is below the limit, held to 0 to 10. Step 4 means 160, so a speed
            // of 154 gives 6, and any speed over the limit gives 0.
            const std::int64_t margin = std::clamp<std::int64_t>(std::int64_t{limits[static_cast<std::size_t>(step)]} - s, 0, 10);
            show(layer, 118, 75 + step);
            show(layer, 119, 63);
            show(layer, 120, sp.limit_margins[static_cast<std::size_t>(margin)]);
        } else {
            for (std::size_t k = 118; k <= 120; ++k) hide(layer, k);
        }
    }

    // 9. The replay mark as text.
    if (const auto* text = std::get_if<std::string>(&sp.replay_mark))
        locale::draw_name_frame(layer, 1, static_cast<float>(sp.sign_pos.x - 8), 40.0f, *text);
}

// Draws what depends on the cab lamp. The gauge and the lamp run on separate counters, so either
// can be up without the other.
void draw_cab_signal_lamp(HudSprites& sp, const HudFrame& f, SpriteLayer& layer) {
    // 1. The gauge.
    if (sp.gauge_refresh == 1 && (f.lamp_on != 0 || f.running != 0)) {
        if (f.speed_mode == 2) {
            full_reset(layer, 129);
        } else {
            draw_gauge(sp, f.speed, layer);
            sp.lamp_was_on = f.lamp_on;
        }
    } else if (sp.lamp_was_on != 0) {
        draw_gauge(sp, f.speed, layer);
        sp.lamp_was_on = 0;
    } else {
        full_reset(layer, 129);
    }
    // 2. The lamp, held 29 ticks after it goes off.
    const auto draw_lamp = [&] {
        show(layer, 130, 0x54E + f.countdown_done, 4);
        layer.slots[130].x = sp.lamp_pos.x;
        layer.slots[130].y = sp.lamp_pos.y;
        layer.slots[130].layer = 3;
    };
    if (f.lamp_on != 0) {
        sp.lamp_hold = 30;
        draw_lamp();
    } else if (sp.lamp_hold > 1) {
        --sp.lamp_hold;
        draw_lamp();
    } else {
        if (sp.lamp_hold == 1) sp.lamp_hold = 0;
        full_reset(layer, 130);
    }
}

// Looks for the needle drawn for current_speed and remembers its index. If the gauge was not drawn
// there is no match, and interpolate_needle then does nothing.
void Speedometer::set_speed(float previous_speed, float current_speed, const SpriteLayer& layer) {
    previous = previous_speed;
    current = current_speed;
    points = needle_points(current_speed);
    found = false;
    for (std::size_t i = 0; i < layer.fans.size(); ++i) {
        const sprites::Fan& f = layer.fans[i];
        if (f.count == 3 && f.argb == kNeedleColour && f.points[0] == points[0] && f.points[1] == points[1] &&
            f.points[2] == points[2]) {
            found = true;
            fan = i;
            break;
        }
    }
}

// Returns true only when the fan was changed, so false means the layer is as it was.
bool Speedometer::interpolate_needle(float fraction, SpriteLayer& layer) {
    if (!found) return false;
    if (fan >= layer.fans.size()) {
        found = false;
        return false;
    }
    sprites::Fan& f = layer.fans[fan];
    // The fans may have been rebuilt since set_speed, so the index alone proves nothing; a
    // mismatch gives up until the next set_speed.
    if (f.count != 3 || f.argb != kNeedleColour || f.points[0] != points[0] || f.points[1] != points[1] ||
        f.points[2] != points[2]) {
        found = false;
        return false;
    }
    // Fractions of 1 and above keep the current speed and those of 0 and below take the previous
    // one. From 40 to 60 a fraction of 0.25 gives 45.
    float v = current;
    if (fraction <= 0.0f) v = previous;
    else if (fraction < 1.0f) v = previous + fraction * (current - previous);
    const NeedlePoints p = needle_points(v);
    // Points are whole pixels, so a small change of speed may move nothing.
    if (p == points) return false;
    for (std::size_t k = 0; k < 3; ++k) f.points[k] = p[k];
    // Remembers what the fan now holds; without this the match would fail on the next call.
    points = p;
    return true;
}

}  // namespace vantrel::hud
