/*
 * Runs the result display after a stop: it shows the stop error or the overrun, the further
 * penalties and their total, then the time that is left. step counts down an intro, which places
 * the rows and plays a sound, and then calls reveal and draw_time on each tick until the timer
 * reaches 120. reveal walks step_index through its stages and works out the remaining time, which
 * draw_time shows behind flipping digits. Pictures go into the slots and cells maps, and sounds
 * into the caller's list.
 */
#include "vantrel/hud/screens/station_result.hpp"

#include <algorithm>
#include <cmath>

#include "vantrel/base/numeric.hpp"

namespace vantrel::front {

namespace {

constexpr std::uint32_t kPlayCountUp = 0x230000;  // play 35
constexpr std::uint32_t kStationResultPlayTick = 0x180000;     // play 24
constexpr std::uint32_t kStationResultReleaseTick = 0x180001;  // release 24
constexpr std::uint32_t kPlayExact = 0x1930000;   // play 403
constexpr std::uint32_t kPlayExactOther = 0x1920000;  // play 402
// Routes 2, 3, 4, 8, 9, 10 and 12 to 18 repeat the exact-stop sound.
constexpr std::uint32_t kRepeatExactRoutes = 0x7F71C;

constexpr std::int16_t kSpriteExact = 460;
constexpr std::int16_t kSpriteFar = 422;
constexpr std::int16_t kSpriteCm = 457;
constexpr std::int16_t kSpriteNone = 451;
constexpr std::int16_t kStationResultFlipA = 1035;
constexpr std::int16_t kStationResultFlipB = 1036;

constexpr std::array<std::size_t, 3> kOverrunSlots{63, 64, 65};
constexpr std::array<std::size_t, 2> kEbSlots{66, 67};
constexpr std::array<std::size_t, 2> kRepowerSlots{70, 71};
constexpr std::array<std::size_t, 3> kTotalSlots{72, 73, 74};
constexpr std::array<std::size_t, 3> kTimeCells{24, 25, 26};

std::int16_t sprite(std::uint16_t s) { return static_cast<std::int16_t>(s); }

}  // namespace

// The sign is dropped here, so reveal goes back to stop_error_m to choose the palette.
std::int32_t stop_error_cm(const StationView& station) {
    return saturate_cast<std::int32_t>(std::fabs(station.stop_error_m) * 100.0f);
}

// The comparison and the negation are made in 64 bits: the source game's 32-bit forms differ
// only where the allowance or the timing is the most negative i32, and there they would show a
// negative overrun.
std::int32_t overrun_seconds(const StationView& station) {
    const std::int64_t timing = station.timing_s;
    // Lateness within the allowance counts as none, but beyond it the full lateness is returned:
    // with an allowance of 5, a timing of -5 gives 0 and -8 gives 8.
    if (timing < -std::int64_t{station.allowance_s}) return static_cast<std::int32_t>(std::min<std::int64_t>(-timing, 999));
    return 0;
}

std::int32_t repower_seconds(const StationView& station) { return station.repowered && !station.capped ? 10 : 0; }

ResultStyle ResultStyle::from(const ScreenTables& tables) {
    ResultStyle s;
    s.rows_a = tables.placements_a;
    s.rows_b = tables.placements_b;
    for (std::size_t i = 0; i < s.factor_sprites.size(); ++i)
        s.factor_sprites[i] = static_cast<std::uint16_t>(tables.lead_values[i]);
    for (std::size_t i = 0; i < 10; ++i) {
        s.digits[i] = static_cast<std::uint16_t>(tables.words_b[i]);
        s.time_digits[i] = static_cast<std::uint16_t>(tables.words_a[i]);
    }
    // The badge is sprite, x and y, in the order setup uses them.
    if (!tables.is_dreamcast) s.badge = {606, 16, 192};
    else if (tables.run_flag) s.badge = {1367, 36, 200};
    else s.badge = {1367, 64, 128};
    return s;
}

StationResultScreen::StationResultScreen(ResultStyle style_in, const StationView& station_in, std::uint16_t jingle_in)
    : style(std::move(style_in)),
      station(station_in),
      overrun(overrun_seconds(station_in)),
      repower(repower_seconds(station_in)),
      jingle(jingle_in) {}

// Writes a number into at most three slots, the last slot holding the ones. Leading zeros are not
// written, so those slots keep what they had. For 42, three slots leave the first alone and two
// slots get 4 and 2, while 123 in two slots shows 23. A negative value shows a single 0.
void StationResultScreen::put_digits(std::span<const std::size_t> slot_numbers, std::int32_t value) {
    const std::int32_t v = std::clamp(value, 0, 999);
    const std::array<std::int32_t, 3> digits{v / 100, v / 10 % 10, v % 10};
    // The slots stand for the last slot_numbers.size() of hundreds, tens and ones.
    const std::size_t first = digits.size() - slot_numbers.size();
    const std::size_t from = value >= 100 ? 0 : value >= 10 ? 1 : 2;
    for (std::size_t i = 0; i < slot_numbers.size(); ++i) {
        const std::size_t position = first + i;
        if (position < from) continue;
        slots.show(slot_numbers[i], sprite(style.digits[static_cast<std::size_t>(digits[position])]));
    }
}

void StationResultScreen::setup() {
    const std::vector<PlacementRow>& rows = station.capped ? style.rows_b : style.rows_a;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        PlacementRow r = rows[i];
        // The first row is raised by 16 on a copy, so the style itself stays unchanged.
        if (i == 0) r.y = wrapping_sub(r.y, std::int16_t{16});
        place_row(slots, r);
    }
    slots.show(87, sprite(style.badge.sprite));
    // The badge is placed after the rows so that its position wins if a row also uses slot 87.
    sprites::Slot& badge = slots.touch(87);
    badge.x = style.badge.x;
    badge.y = style.badge.y;
    slots.show(75, 416);
}

// The stages are separate tests rather than a chain of else branches, so when the timer jumps
// ahead several of them run in one call, in order. step_index makes sure that a stage runs once.
void StationResultScreen::reveal(SoundCodes& sounds, std::int32_t time_left) {
    const std::int32_t cm = stop_error_cm(station);
    const bool exact = station.exact_allowed && cm == 0;
    if (timer == 0 && step_index == 0) {
        sounds.push_back(kStationResultPlayTick);
        if (overrun != 0) {
            slots.show(76, sprite(style.factor_sprites[static_cast<std::size_t>(std::clamp(station.overrun_factor, 0, 3))]));
            put_digits(kOverrunSlots, overrun);
            // The digits above show the plain seconds, and the factor is applied afterwards for
            // the total: 8 seconds with factor 2 shows 8 and later costs 16.
            overrun = wrapping_mul(overrun, station.overrun_factor);
        } else {
            // A NaN error is not above -0.01: it takes the palette of a short stop.
            const std::uint8_t p = station.stop_error_m > -0.01f ? 4 : 5;
            if (exact) {
                slots.show(76, kSpriteExact);
                cells.set(65, sprite(style.digits[0]), p);
                sounds.push_back(kPlayExact);
                // The bound on the route keeps the shift within the 32-bit mask. Route 5 has a
                // clear bit there and gets the other sound second.
                const bool repeat = station.route <= 18 && (kRepeatExactRoutes >> station.route & 1u) != 0;
                sounds.push_back(repeat ? kPlayExact : kPlayExactOther);
            } else if (cm >= 50) {
                // From 50 cm on there is just the picture and no number.
                slots.show(76, kSpriteFar);
            } else {
                slots.show(76, kSpriteCm);
                if (cm >= 10) cells.set(64, sprite(style.digits[static_cast<std::size_t>(cm / 10)]), p);
                cells.set(65, sprite(style.digits[static_cast<std::size_t>(cm % 10)]), p);
            }
        }
        step_index = 1;
    }
    if (timer >= 10 && step_index == 1) {
        slots.show(77, 448);
        if (station.eb_used) {
            slots.show(78, 452);
            slots.show(79, 447);
            put_digits(kEbSlots, station.eb_s);
        } else {
            cells.set(66, kSpriteNone, 4);
        }
        step_index = 2;
    }
    if (timer >= 20 && step_index == 2) {
        // Jumping from 20 to 30 makes the next stage run in this same call.
        timer = 30;
        step_index = 3;
    }
    if (timer >= 30 && step_index == 3) {
        if (station.capped) {
            // A capped station has no repower line, and moving the timer to 40 brings up the total
            // at once.
            timer = 40;
        } else {
            slots.show(83, 458);
            if (repower > 0) {
                slots.show(84, 452);
                slots.show(85, 447);
                put_digits(kRepowerSlots, repower);
            } else {
                cells.set(70, kSpriteNone, 4);
            }
        }
        step_index = 4;
    }
    if (timer >= 40 && step_index == 4) {
        const std::int32_t eb = station.eb_used ? station.eb_s : 0;
        const std::int32_t total = wrapping_add(wrapping_add(eb, repower), overrun);
        // The limit of 20 for a capped station also bounds what is taken from the time below, as
        // both use shown.
        const std::int32_t shown = std::min(total, station.capped ? 20 : 999);
        slots.show(86, 425);
        put_digits(kTotalSlots, shown);
        // A negative total shows the ones digit put_digits wrote (0), never an index below 0.
        if (total != 0) cells.set(74, sprite(style.digits[static_cast<std::size_t>(std::clamp(shown, 0, 999) % 10)]), 5);
        else cells.set(74, sprite(style.digits[0]), 4);
        const std::int32_t bonus = exact ? station.exact_bonus_s : 0;
        // With 50 seconds left and penalties of 5, 10 and 16, the total is 31 and 19 remain. An
        // exact stop adds its bonus before the result is held at 0 or above.
        remaining = std::max(wrapping_add(wrapping_sub(time_left, shown), bonus), 0);
        step_index = 5;
    }
}

// The three places start flipping at ticks 0, 5 and 10 and settle from the left at 41, 46 and 51.
// By then reveal has filled in remaining, so the digits settle on the reduced time and not on
// time_left.
void StationResultScreen::draw_time(std::int32_t time_left, SoundCodes& sounds) {
    const std::int32_t v = remaining.value_or(time_left);
    const std::uint8_t q = v >= 15 ? 5 : 4;
    const std::int32_t d = std::clamp(v, 0, 999);
    const auto flip = static_cast<std::int16_t>(kStationResultFlipA + timer % 2);
    const auto time_digit = [&](std::int32_t n) { return sprite(style.time_digits[static_cast<std::size_t>(n)]); };
    if (timer <= 39) {
        cells.set(kTimeCells[0], flip, q);
        if (timer >= 5) cells.set(kTimeCells[1], flip, q);
        if (timer >= 10) cells.set(kTimeCells[2], flip, q);
        return;
    }
    cells.set(kTimeCells[0], timer == 40 ? kStationResultFlipA : time_digit(d / 100), q);
    cells.set(kTimeCells[1], timer <= 45 ? static_cast<std::int16_t>(kStationResultFlipB - timer % 2) : time_digit(d / 10 % 10), q);
    cells.set(kTimeCells[2], timer <= 50 ? flip : time_digit(d % 10), q);
    if (timer >= 51) sounds.push_back(kStationResultReleaseTick);
}

bool StationResultScreen::step(const MenuInput& input, std::int32_t time_left, SoundCodes& sounds) {
    intro = wrapping_sub(intro, 1);
    if (intro == 94) setup();
    if (intro == 90) sounds.push_back(kPlayCountUp);
    if (intro >= 0) return true;

    reveal(sounds, time_left);
    // This test follows reveal, so the last stages have run before the maps are emptied. The sound
    // pushed here is the jingle's number in the upper half with the low bit set, the same form as
    // the release codes above.
    if (timer >= 120) {
        slots = SlotMap{};
        cells.clear();
        sounds.push_back(std::uint32_t{jingle} << 16 | 1u);
        return false;
    }
    draw_time(time_left, sounds);
    const std::int32_t before = timer;
    timer += 1;
    // The first press moves to 80, where the next call reveals what is still hidden and the digits
    // are settled. A press from 80 on moves to 120, and the next call ends the screen.
    if (input.confirm || input.back) timer = before < 80 ? 80 : 120;
    return true;
}

}  // namespace vantrel::front
