/*
 * Writes the coupling display into fixed sprite slots, one step per tick, from the drive's events
 * and an optional CouplingBlock. A step takes the events first, then advances the timed cue in
 * slot 51, and then lets the block's state decide what happens to the bar in slots 63 to 75 and
 * the timer in slots 24 to 27. The bar is laid out once, at step 11 of state 0, and the gauges
 * later change pictures in slots already placed. The shown flag remembers that layout, so the bar
 * is cleared once and framed only while it is up.
 */
#include "vantrel/hud/coupling_hud.hpp"

#include <algorithm>

#include "vantrel/base/numeric.hpp"
#include "vantrel/english/slots/slot_writes.hpp"

namespace vantrel::hud {

namespace {

using engine::DriveEvent;

// Sets the picture but not the position, palette or layer, which must come from place or an
// earlier writer. Art -1 empties the slot.
void show_art(sprites::SpriteLayer& layer, std::size_t slot, std::int32_t art) {
    sprites::Slot& s = layer.slots[slot];
    s.tbl = static_cast<std::int16_t>(art);
    s.rect = {};
    s.keep = true;
}

void place(sprites::SpriteLayer& layer, std::size_t slot, Point p) {
    sprites::Slot& s = layer.slots[slot];
    s.x = p.x;
    s.y = p.y;
    s.pal = 4;
    s.layer = 3;
    s.keep = true;
}

// A digit of v: taken as i32 (saturating, NaN 0), then mod 10 made non-negative.
std::size_t digit_of(float v) {
    // The remainder takes the sign of i in C++, so -3 gives -3 here and 7 after the correction.
    const std::int32_t i = saturate_cast<std::int32_t>(v);
    const std::int32_t m = i % 10;
    return static_cast<std::size_t>(m < 0 ? m + 10 : m);
}

// Leaves slot 51 placed but empty; the picture appears when step has run the delay down. A cue
// that is still running is replaced.
void start_cue(CouplingHud& c, sprites::SpriteLayer& layer, Point at, std::int32_t count, std::uint16_t sprite) {
    sprites::Slot& s = layer.slots[51];
    s.tbl = -1;
    s.rect = {};
    place(layer, 51, at);
    c.cue_on = 1;
    c.cue_delay = 10;
    c.cue_count = count;
    c.cue_sprite = sprite;
}

void reset_bar(sprites::SpriteLayer& layer) {
    for (std::size_t s = 63; s <= 75; ++s) slots::reset_slot(layer, s);
}

}  // namespace

void CouplingHud::draw_timer(const CouplingBlock& block, sprites::SpriteLayer& layer) const {
    const std::int32_t n = std::max(block.timer, 0);
    // The timer runs at 30 ticks a unit, and p is the place inside the unit: 26 ticks of digits,
    // two of art 1035, two of art 1036. A timer of 57 gives s 1 and p 27, so all three slots show
    // 1035.
    const std::int32_t s = n / 30, p = n % 30;
    const std::int32_t v = std::min(s, 999);
    const std::array<std::int32_t, 3> digits{v / 100, (v / 10) % 10, v % 10};
    for (std::size_t k = 0; k < 3; ++k) {
        std::int32_t art = 1036;
        if (p < 26) art = tables.timer_digits[static_cast<std::size_t>(digits[k])];
        else if (p < 28) art = 1035;
        show_art(layer, 24 + k, art);
        layer.slots[24 + k].pal = 5;
    }
    show_art(layer, 27, 0x40E);
}

void CouplingHud::draw_gauges(const CouplingBlock& b, sprites::SpriteLayer& layer) {
    // 1. The status lamp blinks within ten metres.
    if (b.timer > 0) {
        // The blink changes every ten ticks: a timer of 25 empties the slot, 15 shows 0x180. At a
        // timer of zero or less the slot keeps its last picture.
        if (b.distance >= 10.0f) show_art(layer, 71, 0x17E);
        else if ((b.timer / 10) % 2 != 0) show_art(layer, 71, 0x180);
        else layer.slots[71].tbl = -1;
    }
    // 2. Speed.
    const std::int32_t d = std::max(b.speed, 0);
    // The tens slot is emptied below 10 instead of showing a zero. There is no hundreds digit, so
    // a speed of 123 reads 23.
    if (b.speed < 10) layer.slots[63].tbl = -1;
    else show_art(layer, 63, tables.speed_digits[static_cast<std::size_t>((d / 10) % 10)]);
    show_art(layer, 64, tables.speed_digits[static_cast<std::size_t>(d % 10)]);
    // 3. Distance: whole metres with a tenth from ten metres on, else metres and hundredths.
    const float a = b.distance;
    if (a > 17.0f) {
        for (std::size_t s = 65; s <= 68; ++s) layer.slots[s].tbl = -1;
    } else {
        Point unit = tables.positions[15];
        std::array<std::size_t, 3> dg{};
        if (a >= 10.0f) {
            // The unit moves 40 pixels right when there are two whole digits. A distance of 12.5
            // gives 1, 2, 5 and a distance of 5.25 gives 2 decimals as 5, 2, 5.
            unit.x = static_cast<std::int16_t>(unit.x + 40);
            dg = {digit_of(a / 10.0f), digit_of(a), digit_of(10.0f * a)};
        } else {
            dg = {digit_of(a), digit_of(10.0f * a), digit_of(100.0f * a)};
        }
        for (std::size_t k = 0; k < 3; ++k) show_art(layer, 65 + k, tables.distance_digits[dg[k]]);
        place(layer, 68, unit);
        show_art(layer, 68, 369);
    }
    // 4. The marker slides 16 pixels a metre over the last 17 metres.
    const Point m = tables.positions[12];
    // 17 metres times 16 is 272, so the marker stands at its layout position from there outwards
    // and 272 pixels to its left at zero. At 5 metres the slide is 80, which is 192 pixels left.
    const std::int32_t slide = std::clamp(saturate_cast<std::int32_t>(16.0f * a), 0, 272);
    layer.slots[73].x = static_cast<std::int16_t>(m.x - 272 + slide);
    layer.slots[73].y = m.y;
}

void CouplingHud::step(const std::optional<CouplingBlock>& block, std::span<const DriveEvent> events,
                       sprites::SpriteLayer& layer) {
    // 1. Events.
    for (const DriveEvent& e : events) {
        if (e.is<DriveEvent::CouplingStarted>()) {
            result = 255;
            start_cue(*this, layer, tables.positions[0], 70, 728);
        } else if (e.is<DriveEvent::Coupling>()) {
            const auto& cue = e.as<DriveEvent::Coupling>().cue;
            if (cue.kind == engine::CouplingCue::Kind::Result) result = static_cast<std::uint8_t>(cue.result);
        }
    }
    // 2. The cue.
    if (cue_on == 1) {
        // The delay counts to 0, the next step shows the picture and sets -1 to mark that, and
        // then cue_count runs below zero before the slot is reset. A count of 70 keeps the picture
        // for 72 steps.
        if (cue_delay > 0) {
            --cue_delay;
        } else if (cue_delay == 0) {
            cue_delay = -1;
            show_art(layer, 51, cue_sprite);
        } else if (cue_count < 0) {
            slots::reset_slot(layer, 51);
            cue_on = 0;
        } else {
            --cue_count;
        }
    }
    // 3. No coupling.
    if (!block) {
        // Clears the bar once, on the first step without a block. The return also skips the timer
        // and the framing.
        if (shown == 1) {
            reset_bar(layer);
            shown = 0;
            companion = 0;
        }
        return;
    }
    const CouplingBlock& b = *block;
    bool timer = true;
    switch (b.state) {
    case 0:
        if (b.step == 11) {
            // Slots 63 to 75 take positions 2 to 14; entries 0 and 1 belong to the two cues.
            for (std::size_t s = 63; s <= 75; ++s) place(layer, s, tables.positions[s - 63 + 2]);
            show_art(layer, 69, 0x17C);
            show_art(layer, 70, 0x17D);
            show_art(layer, 71, 0x17E);
            show_art(layer, 72, 0x181);
            show_art(layer, 73, 0x182);
            show_art(layer, 74, 0x183);
            show_art(layer, 64, tables.speed_digits[0]);
            shown = 1;
            companion = 1;
        }
        if (b.step == 91) start_cue(*this, layer, tables.positions[1], 80, 729);
        break;
    case 1:
        draw_gauges(b, layer);
        break;
    case 2:
        if (b.step == 1) {
            // The gauges go first because they may write slot 71, which the outcome's picture then
            // has to replace. Failure 3 keeps what the gauges drew.
            draw_gauges(b, layer);
            if (b.failure != 3) {
                show_art(layer, 71, b.failure == 0 ? 0x17F : 0x180);
                show_art(layer, 75, b.failure == 0 ? 0x2DC : 0x2DD);
            }
            if (b.failure == 2) {
                companion = 0;
                for (std::size_t s = 63; s <= 74; ++s) show_art(layer, s, -1);
            }
        } else {
            if (b.failure == 0 && b.step == 121) show_art(layer, 75, -1);
            // From step 121 the timer is no longer drawn, the same point at which counter_on gives
            // slots 24 to 27 back to the remaining time.
            if (b.failure == 0 && b.step >= 121) timer = false;
        }
        break;
    case 3:
        if (shown == 1) {
            reset_bar(layer);
            shown = 0;
            companion = 0;
        }
        timer = false;
        break;
    default:
        break;
    }
    if (timer) draw_timer(b, layer);
    if (shown != 0)
        for (std::size_t s = 63; s <= 75; ++s) layer.framed.push_back(s);
}

}  // namespace vantrel::hud
