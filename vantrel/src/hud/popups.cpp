/*
 * Turns drive events into popups: signal lamp, track signs, time messages, ATS lamp, timed
 * pictures and the line-clear and time-up displays. show and push_gradient_sign mostly record
 * state in lists and counters; tick steps that state and writes the slots. Order inside tick
 * matters: near signs are stepped before limit signs, which stay hidden while a near sign is live,
 * and the ATS lamp before timed pictures, since both use slot 50. show_time_up ends the signs and
 * the newest signal, and while it runs no time message is drawn.
 */
#include "vantrel/hud/popups.hpp"

#include <algorithm>
#include <cstdlib>

#include "vantrel/base/numeric.hpp"
#include "vantrel/engine/rules_state.hpp"
#include "vantrel/english/slots/slot_writes.hpp"

namespace vantrel::hud {

namespace {

using engine::DriveEvent;
using sprites::SpriteLayer;

// Each entry is an art number and a pixel width; tick centres it on x 320, so width 384 starts at
// 128. Entry 8 has no picture, but its seconds are still drawn.
constexpr std::array<TimeMessageKind, kTimeMessageKinds> kKinds{{
    {0x1BE, 384}, {0x1AA, 160}, {0x1AB, 160}, {0x1AC, 160}, {0x1AF, 128}, {0x1B0, 144}, {0x1B1, 192}, {0x1B2, 176},
    {std::nullopt, 0}, {0x1C6, 256}, {0x1C7, 176}, {0x1C8, 144}, {0x258, 256}, {0x259, 160}, {0x1C5, 256}, {0x1CE, 176},
}};

// Picks the lower half of kColumns and palette 4 in place of 5, and leaves slot 41 empty.
bool is_bonus(std::uint8_t kind) { return kind == 1 || kind == 2 || kind == 3 || kind == 12 || kind == 13; }

// Digit places of a time message: four places and the seconds unit, −1 for an unused place;
// row = 3 × bonus + 3 − number of digits.
constexpr std::array<std::array<std::int32_t, 5>, 6> kColumns{{
    {216, 280, 312, 344, 376},
    {232, -1, 296, 328, 360},
    {248, -1, -1, 312, 344},
    {-1, 248, 280, 312, 344},
    {-1, -1, 264, 296, 328},
    {-1, -1, -1, 280, 312},
}};

std::int32_t x_of(float x) { return saturate_cast<std::int32_t>(x); }

// Adds as unsigned, so an overflowing distance wraps instead of being undefined.
std::int32_t add32(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// Changes the art only, so the slot has to be placed beforehand, as show does with put and art -1.
void popups_show_art(SpriteLayer& layer, std::size_t slot, std::int32_t art) {
    sprites::Slot& s = layer.slots[slot];
    s.tbl = static_cast<std::int16_t>(art);
    s.rect = {};
    s.keep = true;
}

void put(SpriteLayer& layer, std::size_t slot, std::int32_t art, std::int32_t x, std::int32_t y, std::uint8_t pal,
         std::uint8_t lay) {
    sprites::Slot& s = layer.slots[slot];
    s.x = static_cast<std::int16_t>(x);
    s.y = static_cast<std::int16_t>(y);
    s.tbl = static_cast<std::int16_t>(art);
    s.rect = {};
    s.pal = pal;
    s.layer = lay;
    s.keep = true;
}

// The newest entry of a live list ends unless it is of the same kind; false when it is, and
// nothing is to be added.
bool make_room(SignList& list, std::int32_t kind) {
    if (list.active && !list.entries.empty()) {
        if (list.entries.back().kind == kind) return false;
        list.entries.back().active = 0;
    }
    return true;
}

void add_sign(SignList& list, const TrackSign& sign) {
    if (!make_room(list, sign.kind)) return;
    list.entries.push_back(sign);
    list.active = true;
}

void deactivate_newest_signal(engine::HintQueue& q) {
    if (q.last && *q.last < q.entries.size()) q.entries[*q.last].active = 0;
}

// Steps a sign list into its slot. `show` decides, for an entry due to be drawn, whether it is
// drawn this tick (and may clear its offset).
template <class Show>
void tick_signs(SignList& list, SpriteLayer& layer, std::size_t slot, float x, bool hide_horn, Show show) {
    std::size_t i = 0;
    while (i < list.entries.size()) {
        TrackSign& e = list.entries[i];
        // Delay 5 means six waiting ticks, since 0 is counted as well; the sign is due on the
        // seventh.
        if (e.delay >= 0) {
            --e.delay;
            ++i;
            continue;
        }
        const bool hidden_horn = hide_horn && e.sprite == 1135;
        if (!hidden_horn) {
            if (show(e)) popups_show_art(layer, slot, e.sprite);
            else layer.slots[slot].tbl = -1;
        }
        // With a notice the sign lasts until x passes show_until; otherwise the timer decides,
        // where 60 gives 61 ticks because 0 still counts. A cleared active flag ends either kind.
        const bool stays = (e.has_notice != 0 ? x <= static_cast<float>(e.show_until) : e.timer >= 0) && e.active != 0;
        if (stays && !hidden_horn) {
            --e.timer;
            ++i;
            continue;
        }
        layer.slots[slot].tbl = -1;
        // Only the newest entry's departure ends the list: an older one may go while its successor
        // is still waiting out its delay.
        const bool newest = i + 1 == list.entries.size();
        list.entries.erase(list.entries.begin() + static_cast<std::ptrdiff_t>(i));
        if (newest) list.active = false;
    }
}

}  // namespace

std::optional<TimeMessageKind> time_message_kind(std::uint8_t kind) {
    if (kind >= kKinds.size()) return std::nullopt;
    return kKinds[kind];
}

std::expected<Popups, FormatError> Popups::make(const PeImage& exe, std::uint64_t stage, Point anchor, Point anchor2) {
    auto sets = read_signal_sets(exe, stage);
    if (!sets) return std::unexpected(sets.error());
    Popups p;
    p.signal_set = (*sets)[0];
    p.signal_set2 = (*sets)[1];
    p.anchor = anchor;
    p.anchor2 = anchor2;
    return p;
}

void Popups::reset() {
    signals.clear();
    near_signs = {};
    limit_signs = {};
    trend = 0;
    // push_gradient_sign adds a level sign only when the count reaches exactly 60, so starting at
    // 70 keeps one from appearing before the first steep slope.
    level_count = 70;
    msg_kind = 255;
}

void Popups::show(const DriveEvent& event, float x, SpriteLayer& layer) {
    const std::int32_t xi = x_of(x);
    const std::int32_t ax = static_cast<std::uint16_t>(anchor.x), ay = static_cast<std::uint16_t>(anchor.y);
    if (event.is<DriveEvent::ObstacleScene>()) {
        const auto& step = event.as<DriveEvent::ObstacleScene>().step;
        if (step.kind == engine::ObstacleSceneStep::Kind::Started) {
            const auto k = static_cast<std::uint8_t>(step.outcome);
            if (k > 2) return;  // no picture for an outcome the drive does not make
            constexpr std::array<std::int32_t, 3> dx{208, 224, 224};
            constexpr std::array<std::uint16_t, 3> art{588, 590, 591};
            put(layer, 50, -1, ax + dx[k], ay + 152, 4, 3);
            // The count of samples + 60 runs during the delay too. Blink 10 makes tick set the art
            // anew on each later tick, which slot 50 needs because the ATS step clears or replaces
            // its art first.
            timed.push_back({50, 10, add32(step.samples, 60), 10, art[k]});
        } else if (step.kind == engine::ObstacleSceneStep::Kind::HitShown) {
            put(layer, 37, -1, static_cast<std::uint16_t>(anchor2.x), static_cast<std::uint16_t>(anchor2.y), 4, 3);
            timed.push_back({37, 10, 60, 0, 1015});
        } else {
            slots::reset_slot(layer, 50);
        }
    } else if (event.is<DriveEvent::Time>()) {
        const auto& t = event.as<DriveEvent::Time>();
        seconds = t.seconds;
        msg_timer = 60;
        msg_kind = static_cast<std::uint8_t>(t.reason);
    } else if (event.is<DriveEvent::SignalShown>()) {
        const auto& s = event.as<DriveEvent::SignalShown>();
        // Negative values would turn into huge numbers in the unsigned casts below.
        if (s.aspect < 0 || s.display < 0) return;
        const auto sprite = engine::popup_sprite(static_cast<std::uint32_t>(s.aspect), static_cast<std::uint32_t>(s.display),
                                                 s.variant, engine::SignalSet{signal_set, signal_set2});
        if (sprite) signals.push(*sprite, s.forced, s.ticks, s.distance_m, s.start_m, s.deferred ? 1 : 0);
    } else if (event.is<DriveEvent::SignalHidden>()) {
        deactivate_newest_signal(signals);
    } else if (event.is<DriveEvent::SpeedLimit>()) {
        const auto& l = event.as<DriveEvent::SpeedLimit>();
        // Steps of 5 select the art: 60 gives g 12, art 1126 and kind 14; 100 gives g 20 and art
        // 1162. Division drops the fraction towards zero, so -4 to 4 all give g 0. From 130 up and
        // from -15 down nothing is shown.
        const std::int32_t g = l.kmh / 5;
        std::uint16_t sprite = 0;
        if (g >= -2 && g <= 3) sprite = std::array<std::uint16_t, 6>{1115, 1116, 1117, 1135, 1135, 1134}[g + 2];
        else if (g >= 4 && g <= 19) sprite = static_cast<std::uint16_t>(g + 1114);
        else if (g >= 20 && g <= 25) sprite = static_cast<std::uint16_t>(g + 1142);
        else return;
        // Values under 15 have g 2 or less and use the gradient and horn art, so they join those
        // signs in the near list.
        SignList& list = l.kmh < 15 ? near_signs : limit_signs;
        add_sign(list, {l.notice_m != 0 ? 1u : 0u, add32(xi, l.notice_m), l.notice_m != 0 && l.offset_m != 0 ? 1u : 0u,
                        add32(xi, l.offset_m), g + 2, 5, 0, sprite, 1});
    } else if (event.is<DriveEvent::SpeedLimitEnd>()) {
        add_sign(limit_signs, {0, xi, 0, xi, 5, 5, 90, 1134, 1});
    } else if (event.is<DriveEvent::AtsAcknowledged>()) {
        ats = 1;
    } else if (event.is<DriveEvent::AtsEmergency>()) {
        ats = 0;
    } else if (event.is<DriveEvent::SignalsReset>()) {
        ats = -1;
    } else if (event.is<DriveEvent::HornSign>()) {
        const auto& h = event.as<DriveEvent::HornSign>();
        add_sign(near_signs, {h.within_m != 0 ? 1u : 0u, add32(xi, h.within_m), 0, xi, 4, 5, 0, 1135, 1});
    } else if (event.is<DriveEvent::ObstacleStop>()) {
        put(layer, 51, -1, ax + 192, ay + 168, 4, 3);
        timed.push_back({51, 10, 90, 0, 587});
    }
}

void Popups::push_gradient_sign(float slope, float x) {
    const std::int32_t xi = x_of(x);
    const auto slanted = [&](std::int32_t kind, std::uint16_t sprite) {
        // trend remembers the last steep sign, so a long slope adds one sign instead of one per
        // call.
        if (trend == kind) return;
        if (near_signs.active && !near_signs.entries.empty()) {
            if (near_signs.entries.back().kind == kind) {
                trend = kind;
                level_count = 0;
                return;
            }
            near_signs.entries.back().active = 0;
        }
        near_signs.entries.push_back({0, xi, 0, xi, kind, 5, 60, sprite, 1});
        near_signs.active = true;
        trend = kind;
        level_count = 0;
    };
    if (slope >= 10.0f) {
        slanted(1, 1116);
    } else if (slope <= -10.0f) {
        slanted(2, 1117);
    } else if (std::fabs(slope) <= 0.0001f) {
        ++level_count;
        // Equality lets the level sign through once; the count goes back to 0 only with a new
        // steep sign. Level calls need not follow one another directly.
        if (level_count != 60) return;
        if (near_signs.active && !near_signs.entries.empty()) {
            if (near_signs.entries.back().kind == 0) {
                trend = 0;
                return;
            }
            near_signs.entries.back().active = 0;
        }
        near_signs.entries.push_back({0, xi, 0, xi, 0, 5, 60, 1115, 1});
        near_signs.active = true;
        trend = 0;
    }
}

void Popups::tick(SpriteLayer& layer, float x, std::int32_t clock, bool hide_horn_signs) {
    const std::int32_t ax = static_cast<std::uint16_t>(anchor.x), ay = static_cast<std::uint16_t>(anchor.y);
    // 1. The signal lamp ahead.
    signals.tick(x);
    if (signals.shown != 0) put(layer, 96, signals.shown_id, 528, 113, 4, 2);
    else slots::reset_slot(layer, 96);

    // 2. Gradient and horn signs.
    tick_signs(near_signs, layer, 94, x, hide_horn_signs, [](TrackSign&) { return true; });

    // 3. Limit signs: an advance-notice sign blinks until its offset point.
    const bool odd = (clock / 15) % 2 != 0;
    // Read after the near signs were stepped, so a sign that ended on this tick no longer hides
    // the limit signs.
    const bool near_live = near_signs.active;
    tick_signs(limit_signs, layer, 95, x, false, [&](TrackSign& e) {
        if (near_live) return false;
        // On passing the offset point the sign is dark for this one tick, then shows steadily.
        if (e.has_offset != 0 && x > static_cast<float>(e.offset_at)) {
            e.has_offset = 0;
            return false;
        }
        // With clock 0 to 14 the quotient is even and an advance sign is dark; 15 to 29 shows it.
        if (odd) return true;
        return e.has_offset == 0;
    });

    // 4. The time message.
    for (std::size_t s = 40; s <= 45; ++s) slots::reset_slot(layer, s);
    if (timeup_on != 0) {
        msg_kind = 255;
    } else if (msg_kind != 255) {
        const std::int32_t was = msg_timer;
        msg_timer = std::max(msg_timer - 1, 0);
        const std::uint8_t kind = msg_kind;
        // The kind was copied first, so the message's last tick is still drawn; its slots are
        // cleared on the next.
        if (was < 2) msg_kind = 255;
        const auto k = time_message_kind(kind);
        if (k && k->sprite) put(layer, 40, *k->sprite, 320 - k->width / 2, 200, 4, 1);
        if (seconds != 0) {
            // Widened to 64 bits before llabs, because the smallest 32-bit value has no positive
            // counterpart; anything above 999 shows as 999.
            const std::int64_t mag = std::min<std::int64_t>(std::llabs(std::int64_t{seconds}), 999);
            const std::int32_t n = static_cast<std::int32_t>(mag);
            const std::int32_t digits = n >= 100 ? 3 : n >= 10 ? 2 : 1;
            const bool bonus = is_bonus(kind);
            const std::int32_t y = (kind <= 3 || kind == 13) ? 264 : 232;
            // Digits are aligned to the end of the row: 45 seconds with kind 1 takes row 4, puts
            // art 439 in slot 43 at x 264, 440 in slot 44 at 296 and the unit in slot 45 at 328.
            const auto& cols = kColumns[static_cast<std::size_t>(3 * (bonus ? 1 : 0) + 3 - digits)];
            const std::uint8_t pal = bonus ? 4 : 5;
            if (!bonus) put(layer, 41, 0x1AD, cols[0], y, 5, 1);
            std::int32_t div = digits == 3 ? 100 : digits == 2 ? 10 : 1;
            for (std::int32_t i = 0; i < digits; ++i, div /= 10) {
                const std::int32_t d = (n / div) % 10;
                put(layer, static_cast<std::size_t>(45 - digits + i), 435 + d, cols[static_cast<std::size_t>(4 - digits + i)],
                    y, pal, 1);
            }
            put(layer, 45, 0x1BD, cols[4], y, pal, 1);
        }
    }

    // 5. The ATS lamp.
    if (ats == 0) {
        put(layer, 50, 526, ax + 208, ay + 152, 4, 3);
        ats_count = 0;
    } else if (ats == 1) {
        put(layer, 50, 529, ax + 208, ay + 152, 4, 3);
        // The acknowledged lamp goes out after 120 ticks; the emergency lamp has no count and
        // stays until another event changes ats.
        if (++ats_count > 119) ats = -1;
    } else {
        layer.slots[50].tbl = -1;
        ats_count = 0;
    }

    // 6. Timed sprites.
    std::size_t i = 0;
    while (i < timed.size()) {
        TimedSprite& t = timed[i];
        const std::size_t slot = static_cast<std::size_t>(t.slot);
        // Delay 10 counts ten ticks and draws on the 11th. The count runs alongside, so with 60
        // the entry lasts to the 61st tick and the 62nd resets the slot.
        if (t.delay > 0) {
            --t.delay;
        } else if (t.delay == 0) {
            t.delay = -1;
            popups_show_art(layer, slot, t.sprite);
        } else if (t.blink != 0) {
            if ((t.count / t.blink) % 2 != 0) popups_show_art(layer, slot, t.sprite);
            else layer.slots[slot].tbl = -1;
        }
        if (t.count >= 0) {
            --t.count;
            ++i;
        } else {
            slots::reset_slot(layer, slot);
            timed.erase(timed.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }

    // 7. The shift-done conductor.
    if (shift_on == 1) {
        if (shift_delay >= 1) {
            --shift_delay;
        } else {
            sprites::Slot& s = layer.slots[98];
            s.tbl = static_cast<std::int16_t>(shift_count > 49 ? 1114 : 1113);
            s.rect = {};
            s.x = static_cast<std::int16_t>(ax + 16);
            s.y = static_cast<std::int16_t>(ay + 313);
            s.pal = 4;
            s.keep = true;
            // Art 1113 shows for 50 ticks and 1114 for 50; on the 101st the slot is emptied and
            // moved to 80, 145.
            if (++shift_count > 100) {
                s.x = 80;
                s.y = 145;
                s.tbl = -1;
                shift_on = 0;
            }
        }
    }

    // 8. The time-up banner and its advice.
    if (timeup_on == 1) {
        // From 512 in steps of 10 the banner stops at 162 after 35 ticks, the first value not
        // above 168.
        if (timeup_x > 168) {
            timeup_x -= 10;
            put(layer, 57, 594, ax + timeup_x + 54, ay + 204, 4, 3);
        }
        // The count starts at 0, so the advice comes on the 56th tick, and both slots are reset on
        // the 151st.
        if (timeup_count == 55)
            put(layer, 58, advice, static_cast<std::uint16_t>(anchor2.x), static_cast<std::uint16_t>(anchor2.y), 4, 3);
        if (timeup_count > 149) {
            slots::reset_slot(layer, 57);
            slots::reset_slot(layer, 58);
            timeup_on = 0;
        } else {
            ++timeup_count;
        }
    }
}

void Popups::show_line_clear(SpriteLayer& layer) {
    const std::int32_t ax = static_cast<std::uint16_t>(anchor.x), ay = static_cast<std::uint16_t>(anchor.y);
    // Placed without art; the timed entry brings in 527 after its delay, while the conductor waits
    // five ticks of its own.
    put(layer, 51, -1, ax + 184, ay + 172, 4, 3);
    timed.push_back({51, 10, 100, 0, 527});
    shift_on = 1;
    shift_delay = 5;
    shift_count = 0;
}

void Popups::show_time_up(SpriteLayer& layer, std::uint16_t advice_sprite) {
    deactivate_newest_signal(signals);
    // The cleared flags take effect in tick: an entry still waiting counts its delay out, then is
    // removed without staying on screen.
    for (TrackSign& e : near_signs.entries) e.active = 0;
    for (TrackSign& e : limit_signs.entries) e.active = 0;
    slots::reset_slot(layer, 58);
    sprites::Slot& s = layer.slots[57];
    s.x = 640;
    s.y = 244;
    s.tbl = 594;
    s.rect = {};
    s.pal = 4;
    s.layer = 3;
    s.keep = true;
    timeup_on = 1;
    timeup_x = 512;
    timeup_count = 0;
    advice = advice_sprite;
}

}  // namespace vantrel::hud
