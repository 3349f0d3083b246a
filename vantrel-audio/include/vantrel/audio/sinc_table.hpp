#pragma once
// The windowed-sinc filter of the sinc resampler: 9 low-pass tables (cut-off 0.9 × 2^(−c/4) of
// the source's Nyquist frequency) by 257 fractional phases (j / 256 between window indices 15
// and 16) by 32 taps, built once per process from a Kaiser window (β = 8) and kept until the
// process ends.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vantrel/audio/sample_window.hpp"

namespace vantrel::audio {

struct SincTable {
    static constexpr std::size_t kTables = 9;
    static constexpr std::size_t kPhases = 257;
    static constexpr std::size_t kTaps = 32;
    static constexpr std::size_t kCoefficients = kTables * kPhases * kTaps;  // 74,016

    // The row of table c and phase j starts at (c × 257 + j) × 32.
    std::vector<float> coefficients;
    // 2^(c/4); the first eight take part in the choice of a table.
    std::array<double, kTables> thresholds{};

    std::span<const float, kTaps> row(std::size_t table, std::size_t phase) const {
        return std::span<const float, kTaps>(coefficients.data() + (table * kPhases + phase) * kTaps, kTaps);
    }
    // The smallest c in 0..7 whose threshold (within one part in 10^9) the ratio does not
    // pass, else 8: up-sampling and ratio 1 use table 0.
    std::size_t table_for(double ratio) const;
};

// The process-wide table, built on the first call; a second caller meanwhile waits for it.
const SincTable& sinc_table();
// A table built afresh (what sinc_table holds).
SincTable build_sinc_table();

// The 32 coefficients for `fraction`, interpolated in f32 between phases p and p + 1 of the
// table; a fraction of 1 or above is phase 255 with d = 1.
void sinc_coefficients(const SincTable& table, std::size_t table_index, double fraction,
                       std::span<float, SincTable::kTaps> out);

// The filtered frame at the window's current sample: index 15 itself when the ratio is exactly
// 1 and the fraction exactly 0. `mono` filters only the left channel and gives it to both.
StereoFrame sinc_frame(const SincTable& table, const SampleWindow& w, double ratio, double fraction,
                       bool mono);

}  // namespace vantrel::audio
