/*
 * Turns key tables and pad samples into notches for power and brake and into a button word with
 * press and release edges. KeyState and PadState work alike: a step first updates counters of how
 * many ticks each key or button has been held, then moves the notches, then builds the word and
 * compares it with the one kept from the step before. Fresh presses, repeats and edges all rest on
 * those counters and that word, so one step stands for one tick and a second call in the same tick
 * would advance the repeat and lose the press.
 */
#include "vantrel/input/controls.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace vantrel::input {

namespace {

// Counts ticks held: 1 on the tick of the press, 0 once released. It stops at the type's maximum,
// since wrapping to 0 would read as a release and then as a fresh press.
void count(std::uint16_t& counter, bool held) {
    if (!held) counter = 0;
    else if (counter < std::numeric_limits<std::uint16_t>::max()) ++counter;
}

// Steps of the step levers (modes 0 and 1, the direct mode's steps, the digital pad), in the
// order power up, power down, brake up, brake down. A held brake key climbs to B8 and stops:
// the emergency brake needs one more press.
void step_levers(const std::array<std::uint16_t, 4>& c, std::uint8_t& power, std::uint8_t& brake) {
    if (pulses(c[0])) power = std::min<std::uint8_t>(power + 1, kMaxPower);
    if (pulses(c[1]) && power > 0) --power;
    if (c[2] == 1) brake = std::min<std::uint8_t>(brake + 1, kEmergencyBrake);
    else if (pulses(c[2]) && brake < 8) ++brake;
    if (pulses(c[3]) && brake > 0) --brake;
}

// One lever towards power or towards brake: a held key never crosses the neutral position
// and never reaches the emergency brake by repeat.
void step_one_lever(const std::array<std::uint16_t, 4>& c, std::uint8_t& power, std::uint8_t& brake) {
    if (c[0] == 1) {
        // Brake comes off first. From brake 2 a press gives 1 and a repeat gives 0; further
        // repeats find power at 0 and do nothing, so applying power takes a new press.
        if (brake > 0) --brake, power = 0;
        else power = std::min<std::uint8_t>(power + 1, kMaxPower);
    } else if (pulses(c[0])) {
        if (brake > 0) --brake, power = 0;
        else if (power > 0) power = std::min<std::uint8_t>(power + 1, kMaxPower);
    }
    if (c[1] == 1) {
        if (power > 0) --power, brake = 0;
        else brake = std::min<std::uint8_t>(brake + 1, kEmergencyBrake);
    } else if (pulses(c[1])) {
        // The mirror case: repeats take power down to 0 and stop there. Once a fresh press has set
        // brake 1, repeats carry it up to 8, and only the branch for a count of exactly 1 can go
        // beyond.
        if (power > 0) --power, brake = 0;
        else if (brake >= 1 && brake <= 7) ++brake;
    }
}

// The order of the ten codes is fixed: 0 to 3 are up, down, left and right, 4 to 8 match kHeldBits
// one for one, and 9 is auto run. A code at or past N, such as 40 with the pad's 32 counters,
// reads as not held instead of indexing past the array.
template <std::size_t N>
std::uint32_t menu_word(std::span<const std::uint8_t, 10> codes, const std::array<std::uint16_t, N>& counters,
                        bool with_auto_run) {
    auto counter = [&](std::uint8_t code) -> std::uint16_t { return code < N ? counters[code] : 0; };
    std::uint32_t w = 0;
    for (std::size_t i = 0; i < 4; ++i)
        if (counter(codes[i]) != 0) w |= 1u << i;
    constexpr std::uint32_t kPulseBits[] = {button::kUpPulse, button::kDownPulse, button::kLeftPulse,
                                            button::kRightPulse};
    for (std::size_t i = 0; i < 4; ++i)
        if (pulses(counter(codes[i]))) w |= kPulseBits[i];
    constexpr std::uint32_t kHeldBits[] = {button::kAts, button::kHorn, button::kConfirm, button::kCancel,
                                           button::kPause};
    for (std::size_t i = 0; i < 5; ++i)
        if (counter(codes[4 + i]) != 0) w |= kHeldBits[i];
    // Set on the tick of the press only, even in the held word, so holding the key does not keep
    // auto run asserted.
    if (with_auto_run && counter(codes[9]) == 1) w |= button::kAutoRun;
    return w;
}

// Byte 0 is the lowest: in 0x00010000 byte 2 is 1 and the others are 0.
std::uint8_t byte_of(StepBytes w, int i) { return static_cast<std::uint8_t>(w >> (8 * i)); }

std::int64_t distance(std::int64_t a, std::int64_t b) { return a > b ? a - b : b - a; }

}  // namespace

// Edges come from comparing two words: with held 0b0110 and previous 0b0011, pressed is 0b0100 and
// released is 0b0001. The caller must store held as the next previous.
Controls Controls::from_words(std::uint32_t held, std::uint32_t previous) {
    Controls c;
    c.held = held;
    c.pressed = held & ~previous;
    c.released = previous & ~held;
    c.horn_held = (c.held & button::kHorn) ? 1 : 0;
    c.horn_pressed = (c.pressed & button::kHorn) ? 1 : 0;
    c.ats_pressed = (c.pressed & button::kAts) ? 1 : 0;
    c.cancel_pressed = (c.pressed & button::kCancel) ? 1 : 0;
    c.confirm_pressed = (c.pressed & button::kConfirm) ? 1 : 0;
    c.pause_pressed = (c.pressed & button::kPause) ? 1 : 0;
    return c;
}

KeyState KeyState::for_mode(const ControlModeTable& table, int mode) {
    KeyState k;
    // Indexed through at(), so a mode outside the table is refused rather than read from beyond
    // it.
    k.step_keys = table.step_codes.at(static_cast<std::size_t>(mode));
    k.menu_keys = table.menu_codes;
    k.kind = mode == 2 ? KeyboardKind::Direct : mode == 3 ? KeyboardKind::OneLever : KeyboardKind::Steps;
    return k;
}

Controls KeyState::step(const KeyTable& keys, StepBytes steps) {
    // Only the lowest bit of a key's byte means held; the other bits are ignored.
    for (std::size_t k = 0; k < 256; ++k) count(counters[k], (keys[k] & 1) != 0);
    step_notches(steps);
    const std::uint32_t word = button_word();
    const Controls c = Controls::from_words(word, previous);
    // Stored after the comparison; stored earlier, no edge would ever be found.
    previous = word;
    return c;
}

// All keys read as released, so their counters clear and buttons held until now come out as
// released. The pad's step bytes can still move the notches.
Controls KeyState::step_without_keys(StepBytes steps) {
    KeyTable none{};
    return step(none, steps);
}

void KeyState::step_notches(StepBytes w) {
    // kNoCode is tested before it can be used as an index into the counters.
    auto key = [&](std::size_t i) { return step_keys[i] != kNoCode && counters[step_keys[i]] != 0; };
    switch (kind) {
    case KeyboardKind::Steps:
        for (int i = 0; i < 4; ++i) count(step_counters[i], key(i) || byte_of(w, i) != 0);
        step_levers(step_counters, power, brake);
        break;
    case KeyboardKind::Direct:
        // Only the pad's bytes feed the step counters here; the keys of this mode set the notches
        // directly in step_direct.
        for (int i = 0; i < 4; ++i) count(step_counters[i], (byte_of(w, i) & 1) != 0);
        step_direct();
        break;
    case KeyboardKind::OneLever:
        // The brake steps of the pad fold into the single lever.
        count(step_counters[0], key(0) || byte_of(w, 0) != 0 || byte_of(w, 3) != 0);
        // Byte 1 is power down and byte 2 brake up, both a move towards brake; bytes 0 and 3 above
        // are the moves towards power.
        count(step_counters[1], key(1) || byte_of(w, 1) != 0 || byte_of(w, 2) != 0);
        count(step_counters[2], key(2));
        count(step_counters[3], key(3));
        step_one_lever(step_counters, power, brake);
        break;
    }
}

// Held codes 0x02 to 0x06 mean power 1 to 5, the lowest winning, and none held means 0. A step
// that changes power sets stepped, which keeps the held keys from overwriting it until the set of
// held keys changes. With 0x04 held power is 3; a step up makes it 4 and it stays there, and
// letting go of the key then gives 0.
void KeyState::step_direct() {
    const std::uint8_t before = power;
    step_levers(step_counters, power, brake);
    if (power != before) stepped = true;

    std::uint8_t mask = 0;
    for (std::uint8_t i = 0; i < 5; ++i)
        if (counters[0x02 + i] != 0) mask |= static_cast<std::uint8_t>(1u << i);
    auto from_mask = [](std::uint8_t m) -> std::uint8_t {
        for (std::uint8_t i = 0; i < 5; ++i)
            if (m & (1u << i)) return static_cast<std::uint8_t>(i + 1);
        return 0;
    };
    if (mask != number_mask) {
        stepped = false;
        number_mask = mask;
        power = from_mask(mask);
    } else if (!stepped) {
        power = from_mask(mask);
    }

    // Keypad 0..9 on a fresh press, a later key overriding; keypad 9 is notch 10, not the EB.
    struct Pad {
        std::uint8_t key, notch;
    };
    constexpr Pad kKeypad[] = {{0x52, 0}, {0x4F, 1}, {0x50, 2}, {0x51, 3}, {0x4B, 4},
                               {0x4C, 5}, {0x4D, 6}, {0x47, 7}, {0x48, 8}, {0x49, 10}};
    for (const Pad& p : kKeypad)
        if (counters[p.key] == 1) brake = p.notch;
}

std::uint32_t KeyState::button_word() const {
    return menu_word(std::span<const std::uint8_t, 10>(menu_keys), counters, true);
}

// The tenth code is not looked at for a pad, so auto run has to come from the keyboard or from the
// caller.
std::uint32_t pad_button_word(std::span<const std::uint8_t, 10> codes, const std::array<std::uint16_t, 32>& counters) {
    return menu_word(codes, counters, false);
}

PadState PadState::make(const JoystickTables& t, const Calibration& calibration, JoystickKind kind, bool pass_through) {
    PadState p;
    p.x_low = t.x_low, p.x_high = t.x_high, p.y_low = t.y_low, p.y_high = t.y_high;
    p.brake_table = t.brake_table;
    p.power_table = t.power_table;
    p.power_valid_limit = t.power_valid_limit;
    p.brake_margin = t.brake_margin;
    p.eb_debounce = t.eb_debounce;
    p.calibration = calibration;
    // Entries 0 to 3 of the record are the button indices of the digital steps, and the ten menu
    // codes begin at entry 4.
    p.record = t.records.at(static_cast<std::size_t>(kind));
    p.kind = kind;
    p.pass_through = pass_through;
    return p;
}

// With a debounce of 3, three ticks in a row leave the brake as it was and the fourth applies the
// emergency brake. Callers zero the counter when the lever is read at another position, so only an
// uninterrupted stay counts.
void PadState::eb_debounce_tick() {
    // The counter runs past the debounce only by one tick and is clamped back to it.
    const auto limit = static_cast<std::uint32_t>(eb_debounce);
    ++eb_counter;
    if (eb_counter > limit) {
        eb_counter = limit;
        brake = kEmergencyBrake;
    }
}

void PadState::step_analog(std::int32_t x, std::int32_t y) {
    // Calibration points come from a file and may be any i32: distances and sums in 64 bits.
    if (y <= power_valid_limit) {
        std::size_t best = 0;
        for (std::size_t i = 1; i < calibration.mascon.size(); ++i)
            if (distance(y, calibration.mascon[i]) < distance(y, calibration.mascon[best])) best = i;
        power = static_cast<std::uint8_t>(best);
    }
    // Past point 10 plus the margin the reading is ignored: neither the brake nor the debounce
    // counter changes.
    if (static_cast<std::int64_t>(x) <= static_cast<std::int64_t>(calibration.brake[10]) + brake_margin) {
        std::size_t i = 0;
        for (std::size_t j = 1; j < 10; ++j)
            if (distance(x, calibration.brake[j]) < distance(x, calibration.brake[i])) i = j;
        const std::int64_t m = distance(x, calibration.brake[i]);
        // Point 10 is kept out of the search because index 9 is the emergency brake, which has to
        // pass the debounce. With point 9 at 900 and point 10 at 1000, 940 counts towards the
        // emergency brake and 960 gives notch 10 at once; a tie goes to point 9.
        const bool ten_nearer = distance(x, calibration.brake[10]) < m;
        if (i == 9 && !ten_nearer) {
            eb_debounce_tick();
        } else {
            eb_counter = 0;
            brake = ten_nearer ? 10 : static_cast<std::uint8_t>(i);
        }
    }
}

// Each lever has a flag byte and a position byte, power in the low half. 0x02010301 means power 3
// and brake 2; a lever whose flag is 0 keeps its notch.
void PadState::step_combo(std::uint32_t w) {
    if (byte_of(w, 0) & 1) power = std::min<std::uint8_t>(byte_of(w, 1), kMaxPower);
    if (byte_of(w, 2) & 1) {
        const std::uint8_t pos = byte_of(w, 3);
        if (pos < kEmergencyBrake) {
            eb_counter = 0;
            brake = pos;
        } else if (pos == kEmergencyBrake) {
            eb_debounce_tick();
        }
        // A position past the EB is no lever position (an injected sample may carry one): the
        // brake keeps its notch.
    }
}

Controls PadState::step(const gamepad::PadSample& sample, std::uint32_t keyboard_word) {
    std::uint32_t bits = sample.buttons;
    if (kind == JoystickKind::Digital) {
        // Stick directions become buttons 16 to 19, so they are counted and repeated like real
        // buttons and the record can name them as steps.
        if (sample.y <= y_low) bits |= 1u << 16;
        else if (sample.y >= y_high) bits |= 1u << 17;
        if (sample.x <= x_low) bits |= 1u << 18;
        else if (sample.x >= x_high) bits |= 1u << 19;
    }
    for (std::size_t i = 0; i < 32; ++i) count(counters[i], (bits >> i) & 1u);

    switch (kind) {
    case JoystickKind::Digital: {
        std::array<std::uint16_t, 4> c{};
        for (std::size_t i = 0; i < 4; ++i) c[i] = record[i] < 32 ? counters[record[i]] : 0;
        step_levers(c, power, brake);
        break;
    }
    case JoystickKind::OneAxis:
        if (sample.y < 0) {
            power = 0;
            brake = 0;
            // The first row that matches wins, so the rows must run from the farthest threshold
            // inwards: with -200 ahead of -800, a reading of -900 would stop at the -200 row. No
            // match leaves the brake at 0.
            for (const ThresholdNotch& t : brake_table)
                if (sample.y < t.threshold) {
                    brake = t.notch;
                    break;
                }
        } else {
            brake = 0;
            power = 0;
            for (const ThresholdNotch& t : power_table)
                if (sample.y > t.threshold) {
                    power = t.notch;
                    break;
                }
        }
        break;
    case JoystickKind::TwoLevers:
        if (sample.kind == gamepad::kAnalogSample) step_analog(sample.x, sample.y);
        else step_combo(sample.kind);
        break;
    }

    std::uint32_t word = pad_button_word(std::span<const std::uint8_t, 10>(record.data() + 4, 10), counters);
    // Pause on the keyboard also acts as cancel while a pad is the main device; horn and ATS pass
    // only on request.
    if (keyboard_word & button::kPause) word |= button::kPause | button::kCancel;
    word |= keyboard_word & (button::kConfirm | button::kAutoRun);
    if (pass_through) word |= keyboard_word & (button::kHorn | button::kAts);
    const Controls c = Controls::from_words(word, previous);
    previous = word;
    return c;
}

}  // namespace vantrel::input
