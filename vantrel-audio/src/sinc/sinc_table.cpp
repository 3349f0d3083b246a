/*
 * Builds a set of Kaiser-windowed sinc low-pass filters once and applies them to a SampleWindow to
 * resample it. The tables differ in cutoff, lower for higher ratios, and each holds rows for
 * fractional positions in steps of 1/256. sinc_frame picks a table by ratio, blends two
 * neighbouring rows by fraction and sums the weighted frames.
 */
#include "vantrel/audio/sinc_table.hpp"

#include <cmath>
#include <numbers>

#include "vantrel/base/numeric.hpp"

namespace vantrel::audio {

namespace {

constexpr double kBeta = 8.0;
constexpr double kCutoff = 0.9;
constexpr std::size_t kCentre = 15;    // the tap of the current sample
constexpr double kHalfWidth = 16.0;    // the window reaches zero 16 samples out
constexpr std::size_t kChoosable = 8;  // tables the ratio test picks from; the ninth is the rest
constexpr double kThresholdSlack = 1.000000001;

// The modified Bessel function of order 0 by its power series, to 63 terms at most.
double bessel_i0(double x) {
    const double q = (x / 2.0) * (x / 2.0);
    double term = 1.0;
    double sum = 1.0;
    for (int l = 1; l <= 63; ++l) {
        const auto ll = static_cast<double>(l);
        term = term * q / (ll * ll);
        sum = sum + term;
        // Terms this small no longer change the double sum, so the series stops early.
        if (term < sum * 1e-17) break;
    }
    return sum;
}

}  // namespace

SincTable build_sinc_table() {
    SincTable t;
    t.coefficients.assign(SincTable::kCoefficients, 0.0f);
    const double norm = bessel_i0(kBeta);
    for (std::size_t c = 0; c < SincTable::kTables; ++c) {
        // Each table lowers the cutoff by a quarter octave: for c = 4 the scale is 0.5, the cutoff
        // 0.45 and the threshold 2.0.
        const double scale = std::pow(2.0, -static_cast<double>(c) / 4.0);
        t.thresholds[c] = 1.0 / scale;
        const double cutoff = kCutoff * scale;
        for (std::size_t j = 0; j < SincTable::kPhases; ++j) {
            std::array<double, SincTable::kTaps> v{};
            double sum = 0.0;
            for (std::size_t k = 0; k < SincTable::kTaps; ++k) {
                const double h = (static_cast<double>(k) - static_cast<double>(kCentre)) -
                                 static_cast<double>(j) / 256.0;
                const double m = h / kHalfWidth;
                const double w = std::fabs(m) >= 1.0 ? 0.0 : bessel_i0(kBeta * std::sqrt(1.0 - m * m)) / norm;
                const double x = std::numbers::pi * h * cutoff;
                // At the centre sin(x)/x would be 0/0; its limit is 1, which leaves the cutoff
                // itself.
                const double s = std::fabs(h * cutoff) < 1e-12 ? cutoff : std::sin(x) / x * cutoff;
                v[k] = w * s;
                sum += v[k];
            }
            float* row = t.coefficients.data() + (c * SincTable::kPhases + j) * SincTable::kTaps;
            // Dividing by the sum makes each row add up to 1, so a constant signal keeps its level
            // at every phase and cutoff.
            for (std::size_t k = 0; k < SincTable::kTaps; ++k) row[k] = static_cast<float>(v[k] / sum);
        }
    }
    return t;
}

const SincTable& sinc_table() {
    // Built by the first caller, the others wait (a function-local static); never destroyed,
    // so that an audio thread still running at exit finds it in place.
    static const SincTable* const table = new SincTable(build_sinc_table());
    return *table;
}

// Takes the first table whose threshold covers the ratio: 1.0 gives table 0 and 3.0 gives table 7
// (threshold about 3.36). The slack keeps a ratio that rounding put just above a threshold in the
// lower table.
std::size_t SincTable::table_for(double ratio) const {
    for (std::size_t c = 0; c < kChoosable; ++c)
        if (ratio <= thresholds[c] * kThresholdSlack) return c;
    return kChoosable;
}

void sinc_coefficients(const SincTable& table, std::size_t table_index, double fraction,
                       std::span<float, SincTable::kTaps> out) {
    // Clamped to [0, 1]; NaN counts as 0.
    const double f = fraction > 0.0 ? (fraction < 1.0 ? fraction : 1.0) : 0.0;
    const double x = f * 256.0;
    std::uint32_t p = saturate_cast<std::uint32_t>(x);
    // A fraction of 1 gives x = 256, which becomes row 255 with d = 1, so p + 1 never passes row
    // 256. An x of 76.25 blends rows 76 and 77 with d = 0.25.
    if (p > 255) p = 255;
    const auto d = static_cast<float>(x - static_cast<double>(p));
    const auto a = table.row(table_index, p);
    const auto b = table.row(table_index, p + 1);
    for (std::size_t i = 0; i < SincTable::kTaps; ++i) out[i] = a[i] + d * (b[i] - a[i]);
}

StereoFrame sinc_frame(const SincTable& table, const SampleWindow& w, double ratio, double fraction,
                       bool mono) {
    // With nothing to resample the frame passes through unchanged; the filter, whose cutoff is
    // below 1 even in table 0, would colour it.
    if (ratio == 1.0 && fraction == 0.0) return w[kWindowCurrent];
    std::array<float, SincTable::kTaps> c{};
    sinc_coefficients(table, table.table_for(ratio), fraction, c);
    const auto frames = w.window();
    float left = 0.0f;
    float right = 0.0f;
    for (std::size_t i = 0; i < SincTable::kTaps; ++i) left += c[i] * frames[i].left;
    // Mono skips the second sum, so the caller must set it only when both channels carry the same
    // signal.
    if (mono) return {left, left};
    for (std::size_t i = 0; i < SincTable::kTaps; ++i) right += c[i] * frames[i].right;
    return {left, right};
}

}  // namespace vantrel::audio
