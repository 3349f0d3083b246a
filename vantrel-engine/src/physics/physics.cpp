#include "vantrel/engine/physics.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "physics/train_forces.hpp"
#include "vantrel/base/numeric.hpp"

namespace vantrel::engine {

// The km/h to m/s factor appears as five distinct constants and the tick as two; each is the
// one the game uses at that place, and none may be replaced by another or by 1/3.6 or 1/30.
namespace {
constexpr double kKmhAtc = 0.27777777;           // ATC threshold, acceleration
constexpr double kKmhCapSpeed = 0.2777777;       // the capped speed Hs
constexpr double kKmhCapTest = 0.277777;         // the top speed cap test
constexpr double kKmhDecelReadout = 0.277777777; // brake deceleration readout
constexpr double kKmhBrakeKnee = 0.27777770161628723;
constexpr double kPhysicsTick = 0.03333333;
constexpr double kTickUnits = 0.003333333;       // one tick, in track units of 10 m
constexpr double kForceToAccel = 0.032425421;

double physics_wide(float v) { return static_cast<double>(v); }
}  // namespace

Physics Physics::initial(const DriveTables& tables, std::uint64_t stage,
                         std::uint64_t difficulty, float odometer) {
    if (stage >= kDriveStages || difficulty >= 4) {
        std::fprintf(stderr, "physics start out of bounds: stage %llu, difficulty %llu\n",
                     static_cast<unsigned long long>(stage),
                     static_cast<unsigned long long>(difficulty));
        std::abort();
    }
    Physics p;
    p.train_type = tables.stage_train[stage];
    p.grade_scale = tables.grade_scale[4 * stage + difficulty];
    p.curve_scale = tables.curve_scale[4 * stage + difficulty];
    p.odometer = odometer;
    return p;
}

bool Physics::step(const TrainRecord& train, std::uint8_t power_notch, std::uint8_t brake_notch,
                   const PhysicsInput& in, std::uint32_t stage_clock) {
    // 1. Notches.
    int power = std::min<int>(power_notch, 5);
    int brake = std::min<int>(brake_notch, 10);
    if (in.overrun) {
        brake = 9;
        power = 0;
    }

    // 2. ATC: above the limit + 3 km/h the brake is latched at 8 until the speed falls below
    // 0.27 × the limit.
    const float v = speed;
    const double thr = (3.0 + physics_wide(in.atc_limit_kmh)) * kKmhAtc;
    const bool atc_overspeed = physics_wide(v) > thr;
    if (atc_overspeed) {
        t_atc_latch = true;
        brake = 8;
    } else if (physics_wide(in.atc_limit_kmh) * 0.27 > physics_wide(v)) {
        t_atc_latch = false;
    } else if (t_atc_latch) {
        brake = 8;
    }

    // 3. The speed the forces are taken at.
    float m = v;
    if (in.gameover_brake) {
        power = 0;
        const double x = physics_wide(v) - 0.15;
        m = (x < 0 || in.at_next_platform) ? 0.0f : static_cast<float>(x);
    }

    // 4, 5. Running resistance and traction.
    const double r = 3.6 * physics_wide(m);
    float resistance = detail::running_resistance(train, r);
    const double traction =
        power == 0 ? 0.0 : detail::traction_force(train, power, r, physics_wide(traction_scale));

    // 6. Traction ramp.
    if (in.power_cut) {
        const double x = physics_wide(t_fade) - 0.02;
        t_fade = x < 0 ? 0.0f : static_cast<float>(x);
    } else {
        const double x = physics_wide(t_fade) + 0.02;
        t_fade = x > 1.0 ? 1.0f : static_cast<float>(x);
    }

    // 7. Brake cylinder, by the previous step's brake notch: traction is cut while it was on.
    const float c = t_brake_cyl;
    const float rate = train.cyl_rate;
    const std::int32_t pb = t_last_brake;
    float ft = 0;
    if (pb >= 1) {
        const double g = physics_wide(train.cyl_max) * (static_cast<double>(std::min(brake, 9)) * 0.1);
        float c1 = c + rate;
        if (physics_wide(c1) >= g) {
            float c2 = static_cast<float>(physics_wide(c1) + physics_wide(rate) * -1.2);
            if (g >= physics_wide(c2)) c2 = static_cast<float>(g);
            c1 = c2;
        }
        t_brake_cyl = c1;
    } else {
        ft = t_fade * static_cast<float>(traction);
        const double x = physics_wide(rate) * -1.3 + physics_wide(c);
        t_brake_cyl = -0.4 >= x ? -0.4f : static_cast<float>(x);
    }

    // 8.
    t_brake_ticks = std::abs(physics_wide(t_brake_cyl) - physics_wide(c)) > 1e-5 ? t_brake_ticks + 1 : 0;

    float new_speed = 0;
    if (!in.running) {
        // 9. Held: the forces and the leg are cleared; odometer, gradient force, curve
        // sharpness and the maxima keep their values.
        t_accel = 0;
        t_force = 0;
        t_prev_heading = std::fabs(in.heading);
        brake_hist = {brake, brake, brake};
        leg_distance = 0;
        step_units = 0;
        speed_two_back = 0;
        speed_lost = 0;
        brake_decel = 0;
        brake_delta = 0;
        t_atc_latch = false;
    } else {
        const double top = train.notch_kmh[4];
        // 10.1 Air term.
        const double hs = kKmhCapSpeed * top;
        const double z = (1.02 * hs) * (1.02 * hs);
        const double y = (z - physics_wide(m) * physics_wide(m)) / z;
        const float air = static_cast<float>(y * y * 5.0 + 0.2);

        // 10.2 Grade and curve.
        if (in.grade_enabled) {
            const double jg = physics_wide(in.gradient) * physics_wide(grade_scale) * 2000.0;
            const float jgf = static_cast<float>(jg);
            if (jg >= 100.0) gradient_force = 0;
            else if (jgf >= 0) gradient_force = static_cast<float>(physics_wide(jgf) * 0.8);
            else gradient_force = jgf;
            const float h = std::fabs(in.heading);
            curve_sharpness = static_cast<float>(
                detail::capped(std::abs(physics_wide(t_prev_heading) - physics_wide(h)) * 700.0, 200.0));
            resistance = static_cast<float>(physics_wide(resistance) +
                                            physics_wide(curve_sharpness) * physics_wide(curve_scale));
            t_prev_heading = h;
        }

        // 10.3 Brake force.
        double jb = 0;
        if (!(t_brake_cyl <= 0)) {
            const double kt = kKmhBrakeKnee * top;
            const float mb = physics_wide(m) > kt ? static_cast<float>(kt) : m;
            const float k2 = static_cast<float>(kt * kt);
            const float m2 = mb * mb;
            const float lf = static_cast<float>(static_cast<double>(in.brake_load) * -0.0018 + 1.0);
            const double mm = (physics_wide(k2) - physics_wide(m2)) / physics_wide(k2);
            float n = static_cast<float>((mm * 0.8 + 1.0) * (physics_wide(m2) / physics_wide(k2) * -0.18 + 0.45));
            if (in.slippery) n = static_cast<float>(physics_wide(n) * 0.8);
            const double q = physics_wide(train.brake_ratio) * physics_wide(train.brake_gain) * physics_wide(t_brake_cyl);
            double t = (physics_wide(n) * physics_wide(lf)) * ((mm * 0.12 + 0.9) * q);
            if (in.overrun) t = t * 4.0;
            jb = physics_wide(brake_scale) * t;
        }

        // 10.4 Net force; the stored gradient force counts even with the grade switched off.
        const double k = physics_wide(ft) - physics_wide(resistance) - physics_wide(air) - jb - physics_wide(gradient_force);
        const double l = kForceToAccel * k * kKmhAtc;
        t_accel = static_cast<float>(l);
        t_force = static_cast<float>(k);

        // 10.5 New speed, capped at the top speed.
        const double s = l * kPhysicsTick + physics_wide(m);
        if (s < 0) new_speed = 0;
        else if (s >= top * kKmhCapTest) new_speed = static_cast<float>(hs);
        else new_speed = static_cast<float>(s);

        // 10.6 Distances.
        const double d = physics_wide(new_speed) * kPhysicsTick;
        odometer = static_cast<float>(physics_wide(odometer) + d);
        leg_distance = static_cast<float>(physics_wide(leg_distance) + d);
        step_units = static_cast<float>(physics_wide(new_speed) * kTickUnits);

        // 10.7 .. 10.9 Readouts.
        speed_lost = speed_two_back - v;
        speed_two_back = v;
        brake_decel = static_cast<float>(jb * kForceToAccel * kKmhDecelReadout * kPhysicsTick);
        if (speed_lost >= speed_max) speed_max = speed_lost;
        if (brake_decel >= brake_decel_max) brake_decel_max = brake_decel;

        // 10.10 The clock is a signed 32-bit value; its remainder is made non-negative.
        brake_delta = wrapping_sub(pb, brake_hist[0]);
        const std::int32_t clock = static_cast<std::int32_t>(stage_clock);
        const std::int32_t rem = clock % 3;
        brake_hist[static_cast<std::size_t>(rem < 0 ? rem + 3 : rem)] = pb;
    }

    // 11.
    t_last_power = power;
    t_last_brake = brake;
    speed = new_speed;
    return atc_overspeed;
}

bool Physics::speed_band_bump(std::int32_t stage_kind) {
    if (stage_kind > 3) return false;
    const std::int32_t whole = saturate_cast<std::int32_t>(leg_distance);
    if (whole != 50 && whole != 51) return false;
    leg_distance = static_cast<float>(physics_wide(leg_distance) + 2.5);
    return true;
}

}  // namespace vantrel::engine
