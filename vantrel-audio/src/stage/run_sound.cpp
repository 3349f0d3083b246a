/*
 * Turns the train's motion into sound commands: running noise, motor, rail joints, brakes, horn,
 * jolts, and the sounds tied to track areas. RunSound picks its sound ids from the stage and its
 * behaviour from the train type, then update runs once per tick and hands over to moving while the
 * train rolls. Volumes and pitches mostly creep by small steps per call, so their speed of change
 * depends on how often update is called. track_area_sounds, AxleBurst and the bonus methods keep
 * state of their own between calls.
 */
#include "vantrel/audio/run_sound.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "vantrel/base/numeric.hpp"

namespace vantrel::audio {
namespace {

constexpr std::uint16_t kBrakeRelease = 19;
constexpr std::uint16_t kBrakeCylinder = 20;
constexpr std::uint16_t kJolt = 25;
constexpr std::uint16_t kRunning28 = 28;
constexpr std::uint16_t kAxleEndJolt = 47;
constexpr std::uint16_t kStartJolt = 48;
constexpr std::uint16_t kBonusMotor = 49;
constexpr std::uint16_t kArea2 = 46;
constexpr std::uint16_t kArea3 = 41;
constexpr std::uint16_t kPassingTrain = 44;
constexpr std::size_t kSpecialRow = 20;
constexpr std::size_t kBonusRow = 16;

std::uint16_t u16(std::int32_t v) { return static_cast<std::uint16_t>(v); }

// Steps w toward t: the slow decrement on clock multiples of the divisor, a faster one while
// far above, and a rise while below.
void step_toward(std::int16_t& w, std::int32_t t, std::int32_t clock, std::int16_t divisor) {
    if (divisor != 0 && clock % divisor == 0 && w > t) --w;
    if (w > t && std::abs(t - w) > 32) --w;
    if (t > w) ++w;
}

// The running pitch target of laws 0 and 1 (and the upper part of law 2).
std::int32_t run_target(double kmh, float reference, double factor, float d) {
    const double t = static_cast<double>(static_cast<float>(kmh)) / (static_cast<double>(reference) * factor) *
                         static_cast<double>(d) * 127.0 + 128.0;
    return saturate_cast<std::int32_t>(t);
}

}  // namespace

std::uint8_t pitch_law_of(std::uint64_t t) {
    switch (t) {
    case 2: case 3: case 6: case 8: return 3;
    case 4: case 5: return 2;
    case 9: return 1;
    default: return 0;
    }
}

// At 10 m/s with d = 1, p is about 60.7, or about 91.1 under law 2, whose factor is larger. The
// other laws share one curve.
std::int16_t motor_pitch_at(float v, float d, std::uint8_t law) {
    const double kmh = 3.6 * static_cast<double>(v);
    const float base = static_cast<float>(34.6597 * kmh * 1.149425287);
    const float k = law == 2 ? 0.0005f : static_cast<float>(1.0 / 3000.0);
    const float p = base * k * d * 127.0f;
    // Outside the 32-bit range (or NaN) the conversion gives the integer indefinite value,
    // which the clamp turns into 1.
    if (!(p >= -2147483648.0f && p < 2147483648.0f)) return 1;
    return static_cast<std::int16_t>(std::clamp(saturate_cast<std::int32_t>(p), 1, 127));
}

// With the negative factors used here the divisor grows with speed, so the pitch falls more slowly
// on a fast train: -0.25 at speed 20 gives 1 + 5 = 6, a slow step on every sixth clock.
std::int16_t pitch_divisor(double factor, float speed) {
    const std::int32_t d = 1 - std::int32_t{saturate_cast<std::int16_t>(factor * static_cast<double>(speed))};
    return static_cast<std::int16_t>(std::clamp<std::int32_t>(d, -32768, 32767));
}

// state counts the joints already passed in the current period, 0 to 4, and must persist between
// calls. phase is the place within the period in tenths of an odometer unit: 51.5 with a period of
// 200 gives 515 % 200 = 115.
std::uint32_t joint_clicks(const RailJointRow& row, bool enabled, float odometer, float speed,
                           std::int32_t& state, std::uint16_t id, SoundSystem& system) {
    if (row.period <= 0) return 0;
    const std::int32_t phase = saturate_cast<std::int32_t>(odometer * 10.0f) % row.period;
    // The cycle rearms only after all four joints are done and the phase has wrapped to the first.
    // It happens before the enabled test, so the state also rearms while clicks are off.
    if (phase <= row.first && state == 4) state = 0;
    if (!enabled) return 0;
    std::uint32_t clicks = 0;
    const auto click = [&](std::int32_t next) {
        system.play(id);
        state = next;
        ++clicks;
    };
    // From about 80 km/h the two joints of a pair merge into one click, taking state from 0 to 2
    // and from 2 to 4. States 1 and 3 come from the slower branch, and finish their pair here when
    // the train speeds up in between.
    if (speed >= 22.2f) {
        if ((phase >= row.first && state == 0) || (phase >= row.second && state == 1)) click(2);
        if ((phase >= row.third && state == 2) || (phase >= row.fourth && state == 3)) click(4);
    } else {
        // The tests run in order and each sees the state the last one set, so a call that lands
        // past the fourth joint in state 0 plays four clicks and misses none.
        if (phase >= row.first && state == 0) click(1);
        if (phase >= row.second && state == 1) click(2);
        if (phase >= row.third && state == 2) click(3);
        if (phase >= row.fourth && state == 3) click(4);
    }
    return clicks;
}

AxleBurst AxleBurst::start(float speed_after) {
    AxleBurst b;
    b.step = speed_after / 30.0f;
    return b;
}

// Advances three positions by one tick and clicks whenever one reaches zero, then sets it back by
// the next gap. The counter test comes with the loop condition because the counter also indexes
// kGaps. Returns true while the burst goes on; it ends once all three counters have reached 2.
bool AxleBurst::step_once(std::uint16_t id, bool jolts, SoundSystem& system) {
    static constexpr float kGaps[3] = {4.0f, 3.0f, 3.0f};
    for (std::size_t c = 0; c < 3; ++c) {
        while (positions[c] >= 0.0f && counters[c] < 3) {
            system.play(id);
            ++clicks;
            positions[c] -= kGaps[counters[c]];
            ++counters[c];
        }
        positions[c] += step;
    }
    const auto done = std::count_if(counters.begin(), counters.end(), [](std::uint8_t n) { return n >= 2; });
    if (done < 3) return true;
    // step is the speed divided by 30, so step * 108 is 3.6 times the speed, in km/h: a start
    // speed of 10 gives 36 and plays the closing jolt.
    if (jolts && step * 108.0f < 40.0f) system.play(kAxleEndJolt);
    return false;
}

AreaChange area_change(const TrackSoundState& state, std::uint16_t area) {
    if (static_cast<std::uint16_t>(state.area) == area) return {};
    return AreaChange{area, static_cast<std::uint16_t>(state.area)};
}

void track_area_sounds(TrackSoundState& s, std::uint16_t area, std::uint16_t pass, float speed_before,
                       float odometer_before, SoundSystem& system) {
    // The change is worked out against the stored area, so it must come before s.area is
    // overwritten below.
    const AreaChange change = area_change(s, area);
    // Out of the 32-bit range (or not a number) the volume is 0, not a saturated 127.
    const double m_wide = 3.6 * static_cast<double>(speed_before) + 64.0;
    const std::int32_t m = (m_wide > -2147483649.0 && m_wide < 2147483648.0)
                               ? std::min(saturate_cast<std::int32_t>(m_wide), 127)
                               : 0;
    if (change.began == 2) system.play(kArea2);
    if (change.ended == 2) {
        system.release(kArea2);
        system.set_volume(kArea2, 127);
    }
    if (area == 2) system.set_volume(kArea2, u16(m));
    if (change.began == 3) system.play(kArea3);
    if (change.ended == 3) system.release(kArea3);
    if (area == 3) system.set_volume(kArea3, u16(m));

    const auto trunc16 = [](float v) { return static_cast<std::int16_t>(saturate_cast<std::int32_t>(v)); };
    // A passing train starts 25 units ahead in mode 0, where volume rises as the gap closes. Area
    // 1 switches to mode 1 at full volume, and leaving it to mode 2, the fading out. Area 1 is
    // tested after the start, so it wins when both fall in one call.
    if (pass == 1 && s.pass != 1) {
        s.pass_position = trunc16(odometer_before + 25.0f);
        s.pass_mode = 0;
        system.play(kPassingTrain);
        system.set_pitch(kPassingTrain, 1);
        system.set_volume(kPassingTrain, 1);
    }
    if (area == 1) {
        s.pass_position = trunc16(odometer_before);
        s.pass_mode = 1;
        system.set_volume(kPassingTrain, 127);
    }
    if (change.ended == 1) {
        s.pass_position = trunc16(odometer_before);
        s.pass_mode = 2;
    }
    s.area = static_cast<std::int16_t>(area);
    s.pass = static_cast<std::int16_t>(pass);

    const float gap = static_cast<float>(s.pass_position) - odometer_before;
    const std::int32_t b = std::abs(saturate_cast<std::int32_t>(gap));
    if (s.pass_mode == 0) {
        system.set_volume(kPassingTrain, u16(128 - std::clamp(2 * b, 1, 127)));
    } else if (s.pass_mode == 2) {
        // Distance from the point where area 1 ended raises the pitch and lowers the volume: 10
        // units away gives pitch 20 and volume 118. More than 64 units on, the sound is released
        // and the mode parked until the next pass.
        system.set_pitch(kPassingTrain, u16(std::clamp(2 * b, 1, 127)));
        system.set_volume(kPassingTrain, u16(128 - std::clamp(b, 1, 127)));
        if (gap < -64.0f) {
            system.release(kPassingTrain);
            s.pass_position = -1;
            s.pass_mode = kNoPass;
        }
    }
}

RunSound::RunSound(const SoundTables& tables, std::uint64_t stage, std::uint64_t train_type, SoundSystem& system)
    : rows(tables.rail_joint_rows) {
    // A stage or train type outside its table leaves the members' initial values in place. Bit 0
    // of a row's flags enables the brake sounds and bit 1 the jolts; moving reads bit 2 for the
    // rail joints.
    if (stage < kStageSoundRows) {
        const StageSoundRow& r = tables.stage_sound_rows[stage];
        motor_id = r.motor_id;
        joint_id = r.joint_id;
        horn_id = r.horn_id;
        base_pitch = r.motor_pitch;
    }
    motor_pitch = static_cast<std::int16_t>(base_pitch);
    if (train_type < kRailJointRows) {
        has_brake_air = (rows[train_type].flags & 1) != 0;
        has_jolts = (rows[train_type].flags & 2) != 0;
    }
    pitch_law = pitch_law_of(train_type);
    system.set_pitch(motor_id, base_pitch);
}

void RunSound::start(SoundSystem& system) const {
    system.play(kRunNoiseSound);
    system.set_pitch(kRunNoiseSound, 127);
    system.set_volume(kRunNoiseSound, 1);
    system.play(motor_id);
    system.set_pitch(motor_id, base_pitch);
}

void RunSound::horn(std::uint8_t edge, SoundSystem& system) {
    if (edge == 1) {
        if (horn_id != kLongHornSound) {
            system.play(horn_id);
        } else if (horn_ticks > 99) {
            system.play(horn_id);
            horn_ticks = 0;
        }
    } else if (edge == 2 && horn_id != 8 && horn_id != kLongHornSound) {
        system.release(horn_id);
    }
}

void RunSound::update(const RunInput& in, SoundSystem& system) {
    if (in.horn_edge != 0) horn(in.horn_edge, system);
    ++horn_ticks;

    if (has_brake_air) {
        if (in.cylinder_change_ticks == 1) system.play(kBrakeCylinder);
        else if (in.cylinder_change_ticks == 0) system.release(kBrakeCylinder);
        if (in.brake_notch_after == 0 && in.brake_notch_before > 0) system.play(kBrakeRelease);
    }
    // Horn and brakes are handled above this point, so they still sound when the train is not
    // running.
    if (!in.running) {
        system.release(kRunning28);
        joint_state = 0;
        shock_ticks = 0;
        return;
    }
    // Standstill puts noise volume and pitch back to the values start() uses, so the next
    // departure creeps up from there. joint_state is kept, so joints already passed do not click
    // again.
    if (in.speed_after <= 0.0f) {
        system.release(kRunning28);
        run_volume = 1;
        run_pitch = 127;
        system.set_volume(kRunNoiseSound, 1);
        system.set_pitch(kRunNoiseSound, 127);
        system.set_pitch(motor_id, base_pitch);
        return;
    }
    moving(in, system);
}

void RunSound::moving(const RunInput& in, SoundSystem& system) {
    const float v = in.speed_before;
    const double kmh = 3.6 * static_cast<double>(v);
    const float d = in.power_ramp;

    // The noise volume aims at 32 * v * d, 64 at 2 m/s with full d, and moves one step per call
    // toward it.
    const std::int32_t e = std::clamp(saturate_cast<std::int32_t>(32.0f * v * d), 1, 127);
    if (run_volume < e) ++run_volume;
    else if (run_volume > e) --run_volume;

    motor_pitch = motor_pitch_at(v, d, pitch_law);

    std::int16_t& w = run_pitch;
    bool fade = true;
    switch (pitch_law) {
    case 0: {
        const std::int32_t t = std::clamp(run_target(kmh, in.pitch_reference, -1.4, d), 1, 127);
        step_toward(w, t, in.clock, pitch_divisor(-2.0 / 17.0, in.speed_after));
        break;
    }
    case 1: {
        const std::int32_t t = v < 32.0f / 3.6f ? 127 : std::clamp(run_target(kmh, in.pitch_reference, -1.4, d), 1, 127);
        const std::int16_t divisor = pitch_divisor(-2.0 / 17.0, in.speed_before);
        if (divisor != 0 && in.clock % divisor == 0 && w > t) --w;
        if (t > w) ++w;
        if (in.speed_after < in.speed_before && in.speed_after < 20.0f / 3.6f && in.brake_notch_after > 0) {
            // Below 32 km/h the target is 127, so w climbs by one per call. On reaching 127 it
            // drops to 31, and from there each climb to 32 is undone, which holds the pitch at 31
            // while the train brakes.
            if (w == 32 || w == 127) w = 31;
            const std::int32_t lift = std::clamp(saturate_cast<std::int32_t>(v * 30.0f * d), 1, 127);
            if (lift > run_volume) ++run_volume;
            fade = false;
        } else if (w > t && w - t > 32) {
            --w;
        }
        break;
    }
    case 2: {
        const bool accelerating = in.speed_after > in.speed_before;
        std::int32_t t = 0;
        // Pulling away, up to 18 km/h, the pitch aims at 120 and is put straight there at 9 and 17
        // km/h. Beyond that, acceleration caps the target at 80.
        if (in.speed_before <= 5.0f && accelerating) {
            t = 120;
            const std::int32_t whole = saturate_cast<std::int32_t>(kmh);
            if (whole == 17 || whole == 9) w = 120;
        } else {
            t = run_target(kmh, in.pitch_reference, -1.2, d);
            t = accelerating ? std::clamp(t, 1, 80) : std::clamp(t, 1, 127);
        }
        step_toward(w, t, in.clock, pitch_divisor(-0.25, in.speed_after));
        if (in.power_notch_before > 0) {
            run_volume = std::max<std::int16_t>(run_volume, 112);
            fade = false;
        }
        break;
    }
    default:
        w = 127;
        fade = false;
        break;
    }
    // Without power the pitch is pushed up by 3 and the volume cut by 5. Against a volume target
    // of 65 or more, the step up above and this cut make the volume circle from 60 to 64 and back.
    if (fade && in.power_notch_before == 0) {
        if (w <= 111) w = static_cast<std::int16_t>(w + 3);
        if (run_volume >= 65) run_volume = static_cast<std::int16_t>(run_volume - 5);
    }
    system.set_volume(kRunNoiseSound, u16(run_volume));
    system.set_pitch(kRunNoiseSound, u16(run_pitch));
    system.set_pitch(motor_id, u16(motor_pitch));

    if (in.train_type < kRailJointRows) {
        const RailJointRow& train = rows[in.train_type];
        // The special row replaces the joint distances, while the train's own flags still decide
        // whether joints click.
        const RailJointRow& row = in.special_row ? rows[kSpecialRow] : train;
        joint_clicks(row, (train.flags & 4) != 0, in.odometer, in.speed_after, joint_state, joint_id, system);
    }
    if (has_jolts) {
        // A jolt needs 80 calls since the last one; the counter stops at 81, so it cannot overflow
        // on a long smooth run.
        if (in.shock >= 2.1f && shock_ticks >= 80) {
            system.play(kJolt);
            shock_ticks = 0;
        } else if (shock_ticks <= 80) {
            ++shock_ticks;
        }
        // update gets here only with speed_after above zero, so a zero speed_before marks the tick
        // in which the train starts to move.
        if (in.speed_before == 0.0f) system.play(kStartJolt);
    }
}

void RunSound::start_bonus(SoundSystem& system) {
    bonus_active = 1;
    bonus_pitch = 1;
    bonus_level = 0;
    system.play(kRunNoiseSound);
    system.set_pitch(kRunNoiseSound, 127);
    system.play(kBonusMotor);
    system.set_pitch(kBonusMotor, 1);
}

void RunSound::update_bonus(float speed, float odometer, std::uint8_t level, std::int32_t clock, SoundSystem& system) {
    if (!bonus_active) return;
    if (speed > 0.0f) {
        // The target uses the level stored by the previous call, since the new one is saved at the
        // end: level 3 gives 3 * 16 + 47 = 95. The pitch rises one step per call, up to 127, but
        // falls only on even clocks and not below 79.
        const std::int32_t target = std::int32_t{bonus_level} * 16 + 47;
        if (target > bonus_pitch) bonus_pitch = static_cast<std::int16_t>(std::min<std::int16_t>(bonus_pitch, 126) + 1);
        if (bonus_pitch > target && clock % 2 == 0) {
            --bonus_pitch;
            if (bonus_pitch < 80) bonus_pitch = 79;
        }
        system.set_pitch(motor_id, u16(bonus_pitch));
        joint_clicks(rows[kBonusRow], true, odometer, speed, joint_state, joint_id, system);
    } else {
        system.release(kRunning28);
        system.set_pitch(kRunNoiseSound, 127);
        system.set_pitch(kBonusMotor, 1);
    }
    bonus_level = level;
}

}  // namespace vantrel::audio
