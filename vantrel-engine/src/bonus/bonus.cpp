/*
 * Runs a coupling bonus round, in which the player drives up to a standing car and is scored by
 * contact speed. Bonus::step advances one BonusState per tick: it queues horn and brake cues, runs
 * the physics, then handles the countdown, the held opening or the drive. The timeline field
 * orders the opening and, once state leaves 0, the results up to done. Levers and cylinder
 * pressure carry over between ticks, so the order of the steps matters. The camera values set
 * along the way become an eye and a target in camera_pose.
 */
#include "vantrel/engine/bonus.hpp"

#include <algorithm>
#include <cmath>

#include "physics/train_forces.hpp"
#include "vantrel/base/numeric.hpp"
#include "vantrel/base/x87.hpp"

namespace vantrel::engine {

namespace {

double wide(float v) { return static_cast<double>(v); }

// Half the smallest f32 denormal: the game's tests against zero are made against it.
constexpr double kTiny = 7.006492321624085e-46;

// The bonus physics has factors of its own; they are not those of the drive physics.
constexpr double kBonusForceToAccel = 0.0324254215304799;
// Equals 1 / 3.6. Besides its use in the physics, it scales the approach camera, where a distance
// of 3.6 becomes a blend weight of 1.
constexpr double kBonusKmh = 0.2777777777777778;
constexpr double kTick = 0.03333333;

constexpr std::uint16_t kSpriteClock = 728;
constexpr std::uint16_t kSpriteReady = 729;
constexpr std::uint16_t kSpriteCoupled = 732;
constexpr std::uint16_t kSpriteTooHard = 733;
constexpr std::uint16_t kSpriteSet = 734;
constexpr std::uint16_t kSpriteGo = 735;
constexpr std::int16_t kSpritePrize = 604;
constexpr std::int16_t kSpritePrizeFull = 605;

using Values = std::array<float, BonusCamera::kValues>;

// Every camera value from two keyframes, in double, stored as f32.
template <class Blend>
void set_camera(BonusState& s, Blend blend) {
    Values out{};
    for (std::size_t j = 0; j < out.size(); ++j) out[j] = static_cast<float>(blend(j));
    s.camera = BonusCamera::from_values(out);
}

// The opening pan over keyframes 0, 1 and 2.
void pan(BonusState& s, std::int32_t f) {
    // g runs from 0 at tick 119 to its cap of 2, reached at tick 195. From there k is 2 and u is
    // 0, so the camera holds key 2, and key 3 is read with no weight.
    const double g = detail::capped(static_cast<double>(f - 119) * 0.0266666666, 2.0);
    const int k = std::min(saturate_cast<int>(g), 3);
    const double u = g - static_cast<double>(k);
    const Values a = s.camera_keys[static_cast<std::size_t>(k)].values();
    const Values b = s.camera_keys[static_cast<std::size_t>(k) + 1].values();
    set_camera(s, [&](std::size_t j) { return (wide(b[j]) - wide(a[j])) * u + wide(a[j]); });
}

// The physics of one bonus tick; returns the new speed.
float bonus_physics(BonusState& s, const TrainRecord& train, bool slippery) {
    const float v = s.speed;
    const double vd = wide(v);
    const double top = train.notch_kmh[4];

    const double r = 3.6 * vd;
    const float resistance = detail::running_resistance(train, r);
    // The notch of the previous step drives this one.
    const double traction = (s.prev_power >= 1 && s.prev_power <= 5)
                                ? detail::traction_force(train, s.prev_power, r, 1.0)
                                : 0.0;

    const double c = wide(s.brake_cyl);
    const double rate = train.cyl_rate;
    double ft = 0;
    double cyl = 0;  // kept unrounded for the tests below
    if (s.prev_brake != 0) {
        // The notch is not capped here: notch 10 charges towards the full cyl_max.
        const double g = wide(train.cyl_max) * (static_cast<double>(s.prev_brake) * 0.1);
        const double c1 = rate + c;
        if (c1 < g) {
            cyl = c1;
        } else {
            // c2 is the old pressure less 0.15 of the rate. With rate 1 and target 5, a pressure
            // of 4.5 goes straight to 5, while 8 bleeds down to 7.85. Taking the larger value
            // keeps the bleed from passing the target.
            const double c2 = c1 + rate * -1.15;
            cyl = g > c2 ? g : c2;
        }
    } else {
        // Traction counts only with the brake lever at 0; under any brake notch ft stays 0. The
        // pressure may sink to -0.4, so a new application must first climb back above zero before
        // it brakes.
        ft = traction;
        const double x = rate * -1.15 + c;
        cyl = -0.4000000059604645 > x ? -0.4000000059604645 : x;
    }
    s.brake_cyl = static_cast<float>(cyl);
    // Counts successive ticks of moving pressure. The tolerance is needed because c was rounded to
    // float while cyl is still a double, so a steady pressure could otherwise look as if it moved.
    s.cyl_ticks = std::abs(cyl - c) > 1e-5 ? wrapping_add(s.cyl_ticks, std::int32_t{1}) : 0;

    double jb = 0;
    if (cyl > kTiny) {
        const double kt = 0.27777770161628723 * top;
        // The speed is capped at the train's top speed so that mm stays between 1 at rest and 0 at
        // top speed. The factor n then falls from 1.8 * 0.45 = 0.81 to 0.27, before the slippery
        // reduction.
        const float mb = vd > kt ? static_cast<float>(kt) : v;
        const float k2 = static_cast<float>(kt * kt);
        const float m2 = mb * mb;
        const double mm = (wide(k2) - wide(m2)) / wide(k2);
        float n = static_cast<float>((mm * 0.8 + 1.0) * (wide(m2) / wide(k2) * -0.18 + 0.45));
        if (slippery) n = static_cast<float>(wide(n) * 0.8);
        const double q = wide(s.brake_cyl) * (wide(train.brake_ratio) * wide(train.brake_gain));
        jb = wide(n) * ((mm * 0.12 + 0.9) * q);
    }

    // top must be above zero, because z is a divisor. The resulting term is 5.2 at rest and 0.2 at
    // 1.02 times top speed.
    const double h = top * 0.2777777 * 1.02;
    const double z = h * h;
    const double y = (z - vd * vd) / z;
    const float air = static_cast<float>(y * y * 5.0 + 0.2);

    const double k = wide(static_cast<float>(ft)) - wide(resistance) - wide(air) - jb;
    const double sp = k * kBonusForceToAccel * kBonusKmh * kTick + vd;
    // Net retarding force at rest would give a negative speed; it becomes 0, so the train never
    // rolls backwards.
    return sp < -kTiny ? 0.0f : static_cast<float>(sp);
}

}  // namespace

BonusState BonusState::make(const std::array<BonusCamera, kBonusCameraKeys>& keys) {
    BonusState s;
    s.camera_keys = keys;
    // Key 0 stays on view until the pan begins at timeline 119.
    s.camera = keys[0];
    return s;
}

std::vector<BonusCue> Bonus::step(BonusState& s, const TrainRecord& train, std::uint8_t power,
                                  std::uint8_t brake, bool horn_pressed, bool horn_released,
                                  bool slippery) {
    std::vector<BonusCue> cues;
    if (s.done) return cues;

    // 2, 3. Horn and brake air.
    if (horn_released) cues.push_back(BonusCue::release(3));
    else if (horn_pressed) cues.push_back(BonusCue::sound(3));
    // cyl_ticks still holds the last tick's result here, since the physics runs further down. The
    // sound starts on the first tick of movement, and the release is repeated for as long as the
    // pressure is steady.
    if (s.cyl_ticks == 0) cues.push_back(BonusCue::release(20));
    else if (s.cyl_ticks == 1) cues.push_back(BonusCue::sound(20));
    // Must come before prev_brake is overwritten below, or the change to notch 0 would be missed.
    if (brake == 0 && s.prev_brake != 0) cues.push_back(BonusCue::sound(19));

    // 4. Physics; it runs through the countdown too, so power moves the train before the
    // opening holds it.
    const float new_speed = bonus_physics(s, train, slippery);
    s.speed = new_speed;
    // Keeps the integrated speed, because s.speed may be replaced later in this tick by the
    // opening or by the push after the bump.
    s.physics_speed = new_speed;
    s.distance = static_cast<float>(wide(s.distance) + kTick * wide(new_speed));
    s.prev_power = power;
    s.prev_brake = brake;

    // 5. Countdown.
    if (s.countdown > 0) {
        s.countdown -= 1;
        if (s.countdown == 0) {
            cues.push_back(BonusCue::music(410));
            s.clock_shown = 1;
            s.sprite_a = {1, kSpriteClock};
        }
        // The tick that reaches 0 also returns here, so the opening starts on the next one.
        return cues;
    }

    // 6. Opening: the train is held while the camera pans.
    const std::int32_t f = s.timeline;
    if (f < 211) {
        if (f == 80) {
            s.sprite_a.shown = 0;
            s.sprite_b = {1, kSpriteReady};
            s.timeline = 81;
            s.speed = 0;
        } else if (f == 180) {
            s.sprite_b = {1, kSpriteSet};
            s.timeline = 181;
            s.speed = 0;
            pan(s, f);
        } else {
            if (f == 210) {
                s.sprite_b = {1, kSpriteGo};
                cues.push_back(BonusCue::sound(1));
            }
            // Zeroing the speed each tick discards what the physics has just gained, so the train
            // starts the drive from rest whatever the power lever did.
            s.speed = 0;
            s.timeline = f + 1;
            if (f >= 119) pan(s, f);
        }
        return cues;
    }

    // 7. Driving.
    if (f < 241) {
        s.timeline = f + 1;
        if (s.timeline == 240) s.sprite_b.shown = 0;
    }
    if (s.outcome != -1) {
        // A whole second per tick once the bump is judged.
        const std::int32_t t = s.time_left;
        // Lands one below a multiple of 30: 1000 gives 989, then 959, then 929. It comes to rest
        // at -1, since -1 % 30 is -1, and never yields 0.
        s.time_left = t - t % 30 - 1;
    } else {
        // The speed over one tick in units of 5 m: 3 m/s gives 0.02, or 0.1 m. After the bump this
        // is no longer recomputed, so creep can decay by itself.
        s.creep = static_cast<float>(0.00666666 * wide(new_speed));
        s.time_left = wrapping_sub(s.time_left, std::int32_t{1});
    }
    if (s.state == 0 && s.creep > 0) s.remaining = s.remaining - s.creep;

    const double x = 0.4 + wide(s.remaining);
    const Values k2 = s.camera_keys[2].values();
    const Values k3 = s.camera_keys[3].values();
    const Values k4 = s.camera_keys[4].values();
    if (x >= -kTiny) {
        // Before the car: the readout counts the metres down and the camera closes in.
        s.readout_on = 1;
        s.readout_m = saturate_cast<std::int32_t>(5.0f * static_cast<float>(x));
        // Key 2 is held until x falls to 3.6, which the readout shows as 18; the view then moves
        // linearly to key 3 at x = 0.
        const double u = wide(std::min(static_cast<float>(x), 3.6f)) * kBonusKmh;
        set_camera(s, [&](std::size_t j) { return (wide(k2[j]) - wide(k3[j])) * u + wide(k3[j]); });
    } else {
        s.readout_on = 0;
        if (s.outcome == -1) {
            // The bump, judged by the contact speed: 248 at rest, 463 from 20 km/h.
            const double vd = wide(new_speed);
            // A contact at 0.5 m/s gives 19.44 + 248, stored as 267. The limit of 329 below
            // corresponds to about 2.08 m/s, or 7.5 km/h.
            s.outcome = vd >= 5.555555555555555
                            ? 463
                            : saturate_cast<std::int32_t>(0.18 * vd * 216.0 + 248.0);
            if (s.outcome < 329) {
                s.sprite_a = {1, kSpriteCoupled};
                cues.push_back(BonusCue::of_result(BonusResult::Coupled));
            } else {
                s.crash_sound = 1;
                cues.push_back(BonusCue::sound(27));
                s.sprite_a = {1, kSpriteTooHard};
                cues.push_back(BonusCue::of_result(BonusResult::TooHard));
            }
            cues.push_back(BonusCue::sound(42));
        } else if (s.gauge < s.outcome) {
            s.gauge = std::min(wrapping_add(s.gauge, std::int32_t{2}), s.outcome);
        }
        s.car_offset = static_cast<float>(wide(s.remaining) + -3.8);
        // At 0.0004 per tick, a contact at 3 m/s, with creep 0.02, pushes the car for about 50
        // ticks. State stays 0 meanwhile, which holds back the results.
        if (s.creep > 0) {
            // The struck car is pushed on by the decaying creep.
            s.speed = s.creep * 18.0f;
            s.creep = static_cast<float>(wide(s.creep) + -0.0004);
        } else {
            // crash_sound goes from 1 to 2 so that the release is sent only once.
            if (s.crash_sound == 1) {
                cues.push_back(BonusCue::release(27));
                s.crash_sound = 2;
            }
            const double y = wide(s.creep) + -0.0002;
            // Creep now runs slightly negative and stops near -0.01. car_offset is rebuilt from
            // remaining each tick, so this shifts the car by at most 0.01 in total and does not
            // add up.
            s.creep = -0.009999999310821295 >= y ? -0.009999999776482582f : static_cast<float>(y);
            s.car_offset = s.car_offset - s.creep;
            s.speed = 0;
            s.state = 1;
        }
        const float xf = static_cast<float>(x);
        const double u = wide(xf < -1.0f ? -1.0f : xf);
        // u runs from 0 to -1, so the view leaves key 3, where the approach ended, and reaches key
        // 4 at x = -1.
        set_camera(s, [&](std::size_t j) { return wide(k3[j]) - (wide(k4[j]) - wide(k3[j])) * u; });
    }

    // Tested after the bump, so a contact on the last tick still counts. State 2 then stops
    // remaining from falling, and no bump can follow.
    if (s.time_left == 0 && s.outcome == -1) {
        s.state = 2;
        s.sprite_a = {1, kSpriteTooHard};
        s.time_up_shown = 1;
        s.time_left = -1;
        cues.push_back(BonusCue::of_result(BonusResult::TimeUp));
        cues.push_back(BonusCue::sound(17));
    }

    if (s.state != 0) {
        // The timeline waits at 241 during the drive and moves on only once state is set. After a
        // time-up, the points and prize steps are passed over and only the end at 390 applies.
        s.timeline += 1;
        if (s.timeline == 270 && s.state == 1) {
            const std::int32_t n = wrapping_sub(std::int32_t{328}, s.outcome);
            if (n < 0) {
                s.points = 0;
                cues.push_back(BonusCue::sound(17));
            } else {
                // Outcome 267 leaves n = 61, and 61 / 8 + 1 gives 8 points. The softest contact,
                // 248, leaves 80 and is capped at 10; the limit of 328 still earns 1.
                s.points = std::min(n / 8, 9) + 1;
                cues.push_back(BonusCue::music(409));
            }
            if (s.points > 0) cues.push_back(BonusCue::of_points(s.points));
        }
        if (s.timeline == 300 && s.state == 1 && s.points > 0) {
            const std::int16_t p = s.points == 10 ? kSpritePrizeFull : kSpritePrize;
            s.sprite_c = {1, static_cast<std::uint16_t>(p)};
            cues.push_back(BonusCue::prize(p));
        }
        if (s.timeline >= 390) {
            s.readout_on = 0;
            s.done = true;
        }
    }
    return cues;
}

CameraPose Bonus::camera_pose(const BonusState& s) {
    // FSINCOS results: evaluated at extended precision, rounded to double.
    constexpr double kPi = 3.141592653589793;
    const BonusCamera& c = s.camera;
    const double a = wide(c.angle);
    const x87::SinCos behind = x87::sincos(a + kPi);
    const x87::SinCos ahead = x87::sincos(a);
    CameraPose p;
    // Eye and target lie on opposite sides of the centre (cx, cz): at angle 0 the target is
    // towards +z and the eye towards -z, each at its own radius and height.
    p.eye = Vec3{static_cast<float>(wide(c.cx) + behind.sin * wide(c.eye_radius)), c.eye_y,
                 static_cast<float>(wide(c.cz) + behind.cos * wide(c.eye_radius))};
    p.target = Vec3{static_cast<float>(wide(c.cx) + ahead.sin * wide(c.target_radius)), c.target_y,
                    static_cast<float>(wide(c.cz) + ahead.cos * wide(c.target_radius))};
    return p;
}

}  // namespace vantrel::engine
