#pragma once
// The running resistance and the traction of a train, shared by the drive physics and the
// bonus stage's own physics. Each operation's precision is the game's: a widened f32 enters
// every double expression exactly, and the order of evaluation is the one written.

#include <cstdint>

#include "vantrel/engine/physics.hpp"

namespace vantrel::engine::detail {

// The smaller of a value and a cap; a NaN value passes through.
inline double capped(double v, double cap) { return v > cap ? cap : v; }

// Running resistance at m (m/s); r = 3.6 × m, the speed in km/h as a double.
inline float running_resistance(const TrainRecord& t, double r) {
    if (r > 10.0) {
        double a = (static_cast<double>(t.drag_coef) + 1.0) * 0.0078 + 0.028;
        a = a * r;
        a = a * r;
        a = a / static_cast<double>(t.drag_div);
        return static_cast<float>(0.0164 * r + a + 1.32);
    }
    if (r > 0) return 3.0f;
    return 0.0f;
}

// Traction of power notch 1 to 5 at r km/h, with traction scale ts.
inline double traction_force(const TrainRecord& t, int power, double r, double ts) {
    const float a = static_cast<float>(r);
    const float w = t.notch_kmh[static_cast<std::size_t>(power - 1)];
    const float e = t.knee_kmh;
    const double tr = t.traction;
    const double top = t.notch_kmh[4];
    const double ad = a;
    const double wd = w;
    const double ed = e;
    if (a > w) return (capped(ad - wd, 10.0) * -0.10000000149011612 + 1.0) * tr * 0.25 * ts;
    if (a > e && e > w) return ts * 6.0;
    if (a > e) {
        const double k = (tr - static_cast<double>(t.top_traction)) / (top - ed) * 1.100000023841858;
        return ((ad - ed) * k + tr) * ts;
    }
    const double u = 1.2 * top;
    const double fw = ((u - ad) / u * 0.6000000238418579 + 1.0) * wd;
    return (fw - ad) / fw * tr * 1.25 * ts;
}

}  // namespace vantrel::engine::detail
