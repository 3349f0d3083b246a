#pragma once
// The attract opening's tables as the executable holds them, the state of an opening in
// progress, and the tables the stop view stages its train with. Plain data: the run holds the
// state, the opening's tick changes it and the world view reads it.

#include <array>
#include <cstdint>
#include <expected>
#include <vector>

#include "vantrel/formats/format_error.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/formats/stage_tables.hpp"

namespace vantrel::play {

namespace opening_va {
inline constexpr std::uint32_t frames = 0x457A20;    // 15 u32 words: the cards' art
inline constexpr std::uint32_t car_table = 0x4573DC;  // the address of the car records
inline constexpr std::array<std::uint32_t, 2> first_overlay{0x457980, 0x457990};   // x, y blocks
inline constexpr std::array<std::uint32_t, 2> second_overlay{0x4579A0, 0x4579B0};  // x, y blocks
}  // namespace opening_va

inline constexpr std::size_t kOpeningCards = 15;
inline constexpr std::uint32_t kOpeningCarsMax = 8;
inline constexpr std::uint32_t kOpeningCarRecord = 28;

struct OpeningCar {
    std::uint32_t model = 0;
    float offset = 0;  // along the train, taken off its front
    bool operator==(const OpeningCar&) const = default;
};

struct OpeningTables {
    std::array<std::uint16_t, kOpeningCards> cards{};
    std::vector<OpeningCar> cars;  // at most eight
    float car_span = 0;            // offset 24 of the second car record
    bool operator==(const OpeningTables&) const = default;
};

// The cards ("opening frames": each word's low 16 bits) and the cars ("opening cars": records
// up to the first model 0, at most eight, then the span of the second record). Failures carry
// the table's name.
std::expected<OpeningTables, FormatError> read_opening_tables(const PeImage& image);

// The two caption places of an attract demo drive: each the low halves of the words at +4 of
// its x block and its y block ("demo overlay").
struct DemoOverlays {
    std::array<std::int16_t, 2> first{};   // slot 7's place
    std::array<std::int16_t, 2> second{};  // slot 38's place
    bool operator==(const DemoOverlays&) const = default;
};
std::expected<std::array<std::int16_t, 2>, FormatError> read_demo_overlay(const PeImage& image,
                                                                          const std::array<std::uint32_t, 2>& blocks);

// Scene lengths in ticks, scene 0 to 6.
inline constexpr std::array<std::int32_t, 7> kOpeningSceneTicks{144, 56, 93, 56, 88, 90, 32};

struct OpeningState {
    std::vector<OpeningCar> cars;
    std::uint64_t scene = 0;
    std::int32_t scene_tick = 0;
    float train_speed = 10.0f;
    std::array<float, 2> camera_shift{};
    float run_speed = 0;
    float car_span = 0;
    std::array<std::uint16_t, kOpeningCards> cards{};
    bool letterbox = false;
    bool skipped = false;
    bool operator==(const OpeningState&) const = default;
};

// The stop view's train is the stage tables' `StopViewTables`.
using vantrel::FormationCar;
using vantrel::StopViewTables;

}  // namespace vantrel::play
