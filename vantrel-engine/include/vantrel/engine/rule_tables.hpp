#pragma once
// The rule numbers of every stage and difficulty, read once per stage start from the
// executable into one plain record that the rules state copies whole.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vantrel/engine/bonus_tables.hpp"
#include "vantrel/formats/format_error.hpp"
#include "vantrel/formats/pe_image.hpp"

namespace vantrel::engine {

inline constexpr std::size_t kRuleStages = 20;
inline constexpr std::size_t kRuleDifficulties = 4;

// 80 signed 16-bit values, the one for (stage, difficulty) at index 4 × stage + difficulty.
struct StageDifficultyTable {
    std::array<std::int16_t, kRuleStages * kRuleDifficulties> cells{};

    // A stage above 19 or a difficulty above 3 is a broken invariant: the rules state is only
    // built with valid ones.
    std::int16_t at(std::uint64_t stage, std::uint64_t difficulty) const;
    bool operator==(const StageDifficultyTable&) const = default;
};

struct SignalSet {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    bool operator==(const SignalSet&) const = default;
};

// Five aspects a0..a4 that a signal plan writes into a leg's blocks.
using AspectPattern = std::array<std::uint16_t, 5>;

struct StationScenario {
    std::int16_t stage = 0;     // sign bit set: never matches
    std::int16_t station = 0;
    std::int16_t kind = 0;      // 0 restricted signal ahead, 1 obstacle on the line
    std::int16_t blocks = 0;
    std::int16_t variant = 0;
    std::int16_t offset = 0;    // m
    bool operator==(const StationScenario&) const = default;
};

// The error of the rule table loader and of building a rules state.
class RulesError {
public:
    struct Format { FormatError error; bool operator==(const Format&) const = default; };
    struct BadStage { std::uint64_t stage; bool operator==(const BadStage&) const = default; };
    struct BadDifficulty {
        std::uint64_t difficulty;
        bool operator==(const BadDifficulty&) const = default;
    };
    struct BadStation {
        std::uint64_t station;
        std::uint64_t rows;
        bool operator==(const BadStation&) const = default;
    };
    using Variant = std::variant<Format, BadStage, BadDifficulty, BadStation>;

    RulesError(Variant v) : v_(std::move(v)) {}  // NOLINT: built from its variants

    const Variant& variant() const { return v_; }
    template <class T> bool is() const { return std::holds_alternative<T>(v_); }
    template <class T> const T& as() const { return std::get<T>(v_); }

    std::string message() const;
    bool operator==(const RulesError&) const = default;

private:
    Variant v_;
};

std::string to_string(const RulesError& e);

struct RuleTables {
    // The thirty stage-and-difficulty tables, by member number.
    StageDifficultyTable limit_allowance_kmh;           // 0
    StageDifficultyTable stop_tolerance_m;              // 1
    StageDifficultyTable start_seconds;                 // 2
    StageDifficultyTable late_drain_seconds;            // 3
    StageDifficultyTable limit_overspeed_seconds;       // 4
    StageDifficultyTable eb_seconds;                    // 5
    StageDifficultyTable obstacle_clear_seconds;        // 6
    StageDifficultyTable obstacle_hit_seconds;          // 7
    StageDifficultyTable signal_overspeed_seconds;      // 8
    StageDifficultyTable signal_overspeed_cap_seconds;  // 9
    StageDifficultyTable false_start_seconds;           // 10
    StageDifficultyTable stopped_seconds;               // 11
    StageDifficultyTable horn_missed_seconds;           // 12
    StageDifficultyTable repower_seconds;               // 13
    StageDifficultyTable overrun_seconds_per_m;         // 14
    StageDifficultyTable horn_bonus_seconds;            // 15
    StageDifficultyTable exact_stop_seconds;            // 16
    StageDifficultyTable on_time_stop_seconds;          // 17
    StageDifficultyTable clean_stop_seconds;            // 18
    StageDifficultyTable on_time_pass_seconds;          // 19
    StageDifficultyTable coasting_seconds;              // 20
    StageDifficultyTable limit_notice_offset_m;         // 21
    StageDifficultyTable rain_threshold_seconds;        // 22
    StageDifficultyTable plan_early_min;                // 23
    StageDifficultyTable plan_stop_light;               // 24
    StageDifficultyTable plan_scenario;                 // 25
    StageDifficultyTable plan_stop_medium;              // 26
    StageDifficultyTable plan_pass_medium;              // 27
    StageDifficultyTable plan_stop_heavy;               // 28
    StageDifficultyTable plan_heavy;                    // 29

    // Per stage.
    std::array<std::int16_t, kRuleStages> block_spacing{};
    std::array<std::int16_t, kRuleStages> rain_from_station{};
    std::array<std::uint32_t, kRuleStages> rain_ticks{};
    std::array<std::uint32_t, kRuleStages> stage_kind{};
    std::array<SignalSet, kRuleStages> signal_sets{};
    // The record each stage's index selects, held per stage.
    std::array<std::array<std::uint32_t, 10>, kRuleStages> speed_bands{};
    // 4 or more: the stage's clear plays the ending. No table that load() reads holds it; the
    // game fills it in from its own stage data, and it stays 0 otherwise.
    std::array<std::int32_t, kRuleStages> ending_values{};

    // km/h limits of aspects 1, 2 and 3 (taken bit for bit from words +8, +4 and +0).
    std::array<float, 3> aspect_limits_kmh{};
    std::array<AspectPattern, 10> aspect_patterns{};
    std::vector<StationScenario> station_scenarios;

    BonusTables bonus;

    // Reads every rule table and, last, the bonus tables. Fails only when a table lies outside
    // the image's file data; no value is range-checked here.
    static std::expected<RuleTables, RulesError> load(const PeImage& image);

    bool operator==(const RuleTables&) const = default;
};

struct StageDifficultyTableAddress {
    std::uint32_t va;
    StageDifficultyTable RuleTables::*member;
};

// Every stage-and-difficulty table by member number, with its address.
inline constexpr std::array<StageDifficultyTableAddress, 30> kStageDifficultyTables{{
    {0x459870, &RuleTables::limit_allowance_kmh},
    {0x4597D0, &RuleTables::stop_tolerance_m},
    {0x4599B0, &RuleTables::start_seconds},
    {0x45A310, &RuleTables::late_drain_seconds},
    {0x45A3B0, &RuleTables::limit_overspeed_seconds},
    {0x45A450, &RuleTables::eb_seconds},
    {0x45AC70, &RuleTables::obstacle_clear_seconds},
    {0x45A4F0, &RuleTables::obstacle_hit_seconds},
    {0x45A590, &RuleTables::signal_overspeed_seconds},
    {0x45A630, &RuleTables::signal_overspeed_cap_seconds},
    {0x45A6D0, &RuleTables::false_start_seconds},
    {0x45A770, &RuleTables::stopped_seconds},
    {0x45A810, &RuleTables::horn_missed_seconds},
    {0x45A8B0, &RuleTables::repower_seconds},
    {0x459910, &RuleTables::overrun_seconds_per_m},
    {0x45A950, &RuleTables::horn_bonus_seconds},
    {0x45A9F0, &RuleTables::exact_stop_seconds},
    {0x45AA90, &RuleTables::on_time_stop_seconds},
    {0x45AB30, &RuleTables::clean_stop_seconds},
    {0x45ABD0, &RuleTables::on_time_pass_seconds},
    {0x45AD10, &RuleTables::coasting_seconds},
    {0x45DB58, &RuleTables::limit_notice_offset_m},
    {0x459D20, &RuleTables::rain_threshold_seconds},
    {0x459EB0, &RuleTables::plan_early_min},
    {0x459F50, &RuleTables::plan_stop_light},
    {0x459FF0, &RuleTables::plan_scenario},
    {0x45A090, &RuleTables::plan_stop_medium},
    {0x45A130, &RuleTables::plan_pass_medium},
    {0x45A1D0, &RuleTables::plan_stop_heavy},
    {0x45A270, &RuleTables::plan_heavy},
}};

inline constexpr std::uint32_t kBlockSpacingVa = 0x459CD0;
inline constexpr std::uint32_t kRainFromStationVa = 0x459CF8;
inline constexpr std::uint32_t kRainTicksVa = 0x459DC0;
inline constexpr std::uint32_t kStageKindVa = 0x4656C4;
inline constexpr std::uint32_t kSignalSetsVa = 0x466C08;
inline constexpr std::uint32_t kStageRecordIndexVa = 0x472228;
inline constexpr std::uint32_t kSpeedBandsVa = 0x472278;
inline constexpr std::uint32_t kAspectLimitsVa = 0x459514;
inline constexpr std::uint32_t kAspectPatternsVa = 0x4591D0;
inline constexpr std::uint32_t kStationScenariosVa = 0x459234;
inline constexpr std::size_t kStationScenarioLimit = 64;


}  // namespace vantrel::engine
