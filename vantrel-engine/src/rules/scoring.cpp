// Station results, the end-of-run rating and score, and the signal sprite lookup.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "rules_steps.hpp"
#include "vantrel/base/numeric.hpp"

namespace vantrel::engine {

// Settles a station stop, grades the run and looks up signal sprites in a table of thirteen rows
// of five, one column per aspect. station_result folds pending_time into remaining_time, charges
// the stop's costs, records stop_mark_odo and ends in advance_station, so a second call would
// charge the same stop again. rating turns the run's stats into five marks weighted by progress.
// score adds that total to stop_mark_odo, which station_result must have set first.
const std::array<std::int16_t, 65> kSignalSprites = {
    1105, 1108, 1108, 1108, 1111,  // 0
    1149, 1146, 1143, 1140, 1137,  // 5
    1151, 1146, 1143, 1140, 1137,  // 10
    1106, 1109, 1109, 1109, 1112,  // 15
    1150, 1147, 1144, 1141, 1138,  // 20
    1151, 1147, 1144, 1141, 1138,  // 25
    1104, 1107, 1107, 1107, 1110,  // 30
    1148, 1145, 1142, 1139, 1136,  // 35
    1151, 1145, 1142, 1139, 1136,  // 40
    1157, 1156, 1155, 1154, 1152,  // 45
    1157, 1153, 1153, 1153, 1152,  // 50
    1158, 1156, 1155, 1154, 1152,  // 55
    1158, 1153, 1153, 1153, 1152,  // 60
};

std::optional<std::int16_t> popup_sprite(std::uint32_t aspect, std::uint32_t display,
                                         std::int16_t variant, SignalSet signal_set) {
    if (aspect > 4 || display > 3) return std::nullopt;
    const bool even = (variant & 1) == 0;
    // The set values are read as signed 32-bit; the group offset is formed in 64 bits so that a
    // huge set value falls outside the table instead of wrapping back into it.
    const std::int64_t s1 = static_cast<std::int32_t>(signal_set.first);
    const std::int64_t s2 = static_cast<std::int32_t>(signal_set.second);
    std::int64_t o = 0;
    // Each case yields the start of a row. Negative set values fall back to the display's first
    // row, so the index is never below zero. Display 3 ignores the variant: set 3 gives 5 * 3 + 45
    // = 60, the last row, and set 4 gives 65, which the size check rejects.
    switch (display) {
        case 0: o = even ? 35 : (s1 < 0 ? 30 : 5 * s1 + 30); break;
        case 1: o = even ? 5 : (s1 < 0 ? 0 : 5 * s1); break;
        case 2: o = even ? 20 : (s1 < 0 ? 15 : 5 * s1 + 15); break;
        default: o = s2 < 0 ? 45 : 5 * s2 + 45; break;
    }
    const std::int64_t i = o + aspect;
    if (i >= static_cast<std::int64_t>(kSignalSprites.size())) return std::nullopt;
    return kSignalSprites[static_cast<std::size_t>(i)];
}

namespace {

std::int32_t saturate32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// 1/30 as the double the game multiplies by.
constexpr double kThirtieth = 1.0 / 30.0;

}  // namespace

StationResult RulesState::station_result() {
    const auto sd = [&](const StageDifficultyTable& t) { return std::int64_t{t.at(stage, difficulty)}; };
    StationResult out;

    // The seconds are summed in 64 bits: pending_time and the distance come from a whole run
    // and may lie anywhere in the i32 range.
    std::int64_t remaining =
        std::clamp<std::int64_t>(std::int64_t{remaining_time} + pending_time, 0, 999);
    // Cleared once folded in, so the same seconds are not counted again at the next stop.
    pending_time = 0;

    const std::int64_t d_r = dist_to_stop_r;
    std::int64_t overrun = 0;
    // A negative distance lies past the mark. Beyond the tolerance the whole overrun is charged,
    // not just the excess: at tolerance 2 and 3 seconds per metre, -5 costs 15.
    if (d_r < -sd(tables.stop_tolerance_m))
        overrun = std::min<std::int64_t>(-d_r, 999) * sd(tables.overrun_seconds_per_m);
    const std::int64_t repower_cost = repower >= 1 ? sd(tables.repower_seconds) : 0;
    std::int64_t eb_cost = 0;
    std::int64_t total = 0;
    // Stage kind 1 caps the cost at 20 seconds and skips both the emergency charge and its
    // statistic.
    if (tables.stage_kind[stage] == 1) {
        total = std::min<std::int64_t>(overrun + repower_cost, 20);
    } else {
        if (eb_ticks_approach >= 1) {
            eb_cost = 10;
            rules::add_stat(*this, 4, 2);
        }
        total = std::min<std::int64_t>(overrun + repower_cost + eb_cost, 999);
    }
    remaining -= total;

    const bool on_mark =
        saturate_cast<std::int32_t>(std::fabs(static_cast<double>(dist_to_stop)) * 100.0) == 0;
    std::int64_t exact = 0;
    // The stop_results entry is looked up only for a stop on the mark, and must be nonzero to earn
    // the bonus.
    if (on_mark && rules::checked_at(stop_results, station_index, "stop results") != 0) exact = sd(tables.exact_stop_seconds);
    // The floor comes after the bonus, so the bonus can cover a shortfall: 5 left, 12 charged and
    // 10 earned leaves 3, not 10.
    remaining = std::max<std::int64_t>(remaining + exact, 0);

    out.overrun_s = saturate32(overrun);
    out.repower_s = saturate32(repower_cost);
    out.eb_s = saturate32(eb_cost);
    out.total_s = saturate32(total);
    out.exact_bonus_s = saturate32(exact);
    remaining_time = saturate32(remaining);
    out.remaining_s = remaining_time;

    stop_mark_odo = dist_to_stop + odometer;
    if (tables.stage_kind[stage] > 0 && station_index >= 4 && station_index % 2 == 0 &&
        clock_skew <= 0)
        ++clock_skew;

    // Comes last because the lines above need the stage and station_index of the stop being
    // settled.
    out.outcome = advance_station();
    return out;
}

Rating RulesState::rating() const {
    const double c = continues;
    const double idx = static_cast<double>(station_index);
    double f = 0;
    if (stage == 1 && station_index < 9)
        f = (idx + 1) * 0.125 * 18;
    else if (stage == 10 && (station_index < 8 || (station_index == 8 && final_station)))
        f = idx * 0.125 * 16;
    else
        f = (idx + 1) / static_cast<double>(timetable.size()) * 21;
    // W is the most each mark can earn. A full timetable gives f = 21, so three continues still
    // leave 20, while six bring it down to about 19.
    const double W = std::clamp(f - 0.3333333 * c, 1.0, 20.0);
    const double l = c + 0.2;

    // The statistic sums are formed in 64 bits: a wrapped sum would turn a pile of faults
    // into a top mark.
    const auto st = [&](std::size_t k) { return std::int64_t{stats[k]}; };
    // Spreads faults over the continues: 12 faults with one continue become 12 / 1.2 = 10. With
    // none, l would be 0.2 and multiply them by five, hence the bypass.
    const auto per_continue = [&](std::int64_t v) {
        return continues > 0 ? std::int64_t{saturate_cast<std::int32_t>(static_cast<double>(v) / l)} : v;
    };
    // Faults at or above the cap earn nothing; 25 against a cap of 50 at W = 10 earn 25 * 0.02 *
    // 10 = 5.
    const auto part = [&](std::int64_t v, std::int64_t cap, double unit) {
        return saturate_cast<std::int32_t>(
            static_cast<double>(cap - std::min(v, cap)) * unit * W);
    };

    Rating r;
    // The first count in stat 1 is forgiven. Without any stops, timing and stopping keep their
    // initial values.
    if (stop_count != 0) r.timing = part(per_continue(std::max<std::int64_t>(st(1) - 1, 0)), 50, 0.02);
    r.control = part(per_continue(st(11) + st(3) / 8 + st(4)), 50, 0.02);
    if (stop_count != 0) {
        const double e = continues > 0
                             ? static_cast<double>(saturate_cast<std::int32_t>(stop_error_sum)) / l
                             : static_cast<double>(stop_error_sum);
        r.stopping = part(saturate_cast<std::int32_t>(e), 30, kThirtieth);
    }
    r.safety = part(per_continue(st(5) + st(7) + st(6) + st(9)), 20, 0.05);
    // Stats 11 and 3 already lowered control and count here again at half that weight, with
    // integer division dropping remainders.
    r.smoothness = part(per_continue(st(11) / 2 + st(3) / 16 + st(8) + st(2) + st(0)), 30, kThirtieth);
    r.total = saturate32(std::int64_t{r.timing} + r.control + r.stopping + r.safety + r.smoothness);
    return r;
}

// With stop_mark_odo 12000, a rating of 80 and one continue, x is 12000 + 40000 and the score 520;
// 30 remaining seconds raise it to 820.
std::int32_t RulesState::score(bool with_remaining) const {
    double x = static_cast<double>(stop_mark_odo) +
               static_cast<double>(rating().total) * 1000 / (static_cast<double>(continues) + 1);
    if (with_remaining) x += static_cast<double>(remaining_time) * 1000;
    // Narrowing to float can change the low digits of a large sum, so removing it could alter
    // scores.
    const float rounded = static_cast<float>(x);
    return std::min(saturate_cast<std::int32_t>(static_cast<double>(rounded) * 0.01),
                    std::int32_t{9999});
}

}  // namespace vantrel::engine
