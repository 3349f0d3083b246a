/*
 * Prepares stage 0 of a synthetic executable so that it can be driven, and provides an automatic
 * driver for it. make_stage0_drivable changes the timetables, derives the rank records from the
 * select stages and then writes the drive tables. Those records share bytes with the select
 * stages, so the two have to agree. test_driver keeps no state: it works out each input afresh
 * from the drive it is given.
 */
#include "vantrel/testkit/drive_stage.hpp"

#include <algorithm>
#include <cmath>

#include "vantrel/base/numeric.hpp"

namespace vantrel::testkit {

engine::TrainRecord plain_train() {
    engine::TrainRecord t;
    t.knee_kmh = 40;
    t.notch_kmh = {20, 40, 60, 80, 100};
    t.top_traction = 20.0f;
    t.traction = 40.0f;
    t.cyl_rate = 0.5f;
    t.cyl_max = 10.0f;
    t.brake_gain = 6.0f;
    t.brake_ratio = 5.0f;
    t.drag_div = 1000;
    t.drag_coef = 2.0f;
    t.rules_value = 1;
    return t;
}

// Flattens the record into the word order of a train table row. The position alone identifies a
// value, so the order here must not change.
std::array<float, 15> train_words(const engine::TrainRecord& t) {
    return {t.knee_kmh,   t.notch_kmh[0], t.notch_kmh[1], t.notch_kmh[2], t.notch_kmh[3],
            t.notch_kmh[4], t.top_traction, t.traction,   t.cyl_rate,     t.cyl_max,
            t.brake_gain, t.brake_ratio,  t.drag_div,     t.drag_coef,    t.rules_value};
}

void make_stage0_timetable_drivable(SynthExe& exe) {
    for (auto& table : exe.stage(0).timetables) {
        for (std::size_t i = 0; i < table.size(); ++i) {
            table[i].values[0] = 972000 + 6000 * static_cast<std::int32_t>(i);
            table[i].values[8] = -40;
        }
    }
}

SynthDriveTables drivable_drive_tables() {
    // Starts from the distinct tables, so whatever is not overwritten below keeps its value from
    // there.
    SynthDriveTables t = SynthDriveTables::distinct();
    t.train_table.fill(train_words(plain_train()));
    // Seconds and metres of every rule member by member number, easy to tell apart in a
    // result; plan thresholds 30 < 60 < ... < 240 ticks.
    constexpr std::array<std::int16_t, 30> members{
        5, 2, kDrivableStartSeconds, 1, 7, 9, 11, 13, 15, 17, 19, 21, 23, 6, 3,
        10, 4, 8, 12, 14, 16, 50, 60, 30, 60, 90, 120, 150, 180, 240};
    for (std::size_t m = 0; m < members.size(); ++m) t.stage_difficulty[m].fill(members[m]);
    t.block_spacing.fill(200);
    t.rain_from_station.fill(3);
    t.rain_ticks.fill(600);
    t.signal_sets.fill({1, 0});
    t.aspect_limit_words = {25.0f, 45.0f, 75.0f};
    t.aspect_patterns = {{{3, 2, 1, 0, 0}, {3, 2, 1, 1, 0}, {2, 1, 0, 0, 0}, {3, 3, 2, 1, 0}, {3, 2, 2, 1, 0},
                          {3, 3, 3, 2, 1}, {3, 4, 1, 1, 1}, {0, 0, 0, 0, 0}, {2, 2, 1, 0, 0}, {1, 1, 1, 0, 0}}};
    return t;
}

void make_stage0_drivable(SynthExe& exe) {
    make_stage0_timetable_drivable(exe);
    SynthDriveTables tables = drivable_drive_tables();
    // This must come before write_to. The call also raises difficulty words in exe.front, and the
    // records it returns repeat the raised values.
    tables.stage_rank_records = rank_records_over_select_stages(exe.front);
    tables.write_to(exe);
}

std::array<std::array<std::uint32_t, 8>, kSynthRuleStages> rank_records_over_select_stages(SynthFrontTables& front) {
    // Stage s's record starts 24 bytes into select stage s: its kind is that select stage's
    // difficulty word, then come its route and the first six words of select stage s + 1.
    constexpr std::size_t kDifficultyWord = 6;
    std::array<std::array<std::uint32_t, 8>, kSynthRuleStages> records{};
    for (std::size_t s = 0; s < kSynthRuleStages; ++s) {
        std::uint32_t& kind = front.select_stages[s][kDifficultyWord];
        // Raises the kind to at least 4 in the select stage itself, so that the record copied from
        // it below holds the same word.
        kind = std::max<std::uint32_t>(kind, 4);
    }
    for (std::size_t s = 0; s < kSynthRuleStages; ++s) {
        records[s][0] = front.select_stages[s][6];
        records[s][1] = front.select_stages[s][7];
        // Reads one select stage past the last record, so the table needs at least
        // kSynthRuleStages + 1 entries.
        for (std::size_t j = 0; j < 6; ++j) records[s][2 + j] = front.select_stages[s + 1][j];
    }
    return records;
}

engine::DriveInput test_driver(const engine::Drive& d) {
    using engine::DriveInput;
    if (d.phase() != engine::DrivePhase::Driving) return DriveInput::make(0, 0, 0, 0, 0);
    const float dist = d.units_to_stop * 10.0f;
    const float v = d.physics.speed;
    // The speed from which a steady deceleration of 0.4 stops the train 0.5 short of the mark. At
    // a distance of 50.5 it is sqrt(0.8 * 50), about 6.3; the cap of 16 takes over from 320.5 on.
    const float vref = std::min(16.0f, std::sqrt(2 * 0.4f * std::max(dist - 0.5f, 0.0f)));
    std::uint8_t power = 0, brake = 0;
    // Close to the mark, or past it, the strongest brake holds the train. Otherwise speeds from
    // 1.0 below vref to 0.2 above it leave both levers at 0, which stops the driver from flipping
    // between power and brake.
    if (dist < 0.7f) {
        brake = 8;
    } else if (v < vref - 1.0f) {
        power = 3;
    } else if (v > vref + 0.2f) {
        // The deceleration needed for the remaining distance, v * v / (2 * d). With v = 7.5 and
        // dist = 40.5 it is about 0.70, or 4.1 steps of 0.17, and the added one makes that brake
        // 5. The floor of 0.3 limits the result when dist is under 0.8.
        const float need = v * v / (2 * std::max(dist - 0.5f, 0.3f));
        brake = static_cast<std::uint8_t>(std::clamp(saturate_cast<int>(need / 0.17f) + 1, 1, 8));
    }
    return DriveInput::make(0, 0, 0, power, brake);
}

}  // namespace vantrel::testkit
