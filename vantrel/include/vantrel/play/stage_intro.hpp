#pragma once
// The tables behind a stage's intro: a view of the first station for most stages, a chase view
// of a model for the others. Read for one stage; what the intro does with the values is the
// stage play's.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <utility>

#include "vantrel/formats/format_error.hpp"
#include "vantrel/formats/pe_image.hpp"

namespace vantrel::play {

enum class IntroKind : std::uint8_t { Station = 0, Chase = 1 };

struct StageIntro {
    IntroKind kind = IntroKind::Station;
    // The intro station (station intros) or the chase model row (chase intros).
    std::uint32_t station = 0;
    // Station intros: the record's words at +8 and +12.
    std::pair<std::uint32_t, std::uint32_t> station_view{};
    // Chase intros: the stage's entry of the chase model table plus 6.
    std::int64_t chase_view = 0;
    std::uint32_t word20 = 0, word24 = 0, word28 = 0, word32 = 0;  // station intros
    std::int16_t word16 = 0;                                        // station intros
    std::int16_t shared_a = 0;  // the same for every stage
    std::int16_t shared_b = 0;
    std::int16_t word0 = 0;
    std::uint16_t extra = 0;
    bool operator==(const StageIntro&) const = default;

    // What the intro's steps make of the words. Both kinds: the stage's caption art shown over
    // the intro and where, and the cue sound (the stage's horn; negative: none).
    std::int16_t art() const { return word0; }
    std::array<std::int16_t, 2> art_position() const { return {shared_a, shared_b}; }
    std::int16_t cue_sound() const { return static_cast<std::int16_t>(extra); }
    // Fly-by intros: the camera's speed back, its rise per tick at the end of the approach,
    // the tick of the cue, and the car passing by (its route spawn row, and its speed and
    // count as the spawn record's position).
    std::int32_t start_speed() const { return static_cast<std::int32_t>(station_view.second); }
    std::int32_t rate() const { return static_cast<std::int32_t>(word28); }
    std::int32_t cue_tick() const { return static_cast<std::int32_t>(word32); }
    std::int16_t car_row() const { return word16; }
    std::array<std::int32_t, 2> spawn_position() const {
        return {static_cast<std::int32_t>(word20), static_cast<std::int32_t>(word24)};
    }
};

// How an intro's approach ended on a step.
enum class IntroEnd : std::uint8_t { None = 0, Skipped = 1, RanOut = 2 };

// What one intro step asks of the run.
struct StageIntroStep {
    std::optional<std::uint64_t> jump;  // put the train at this station's start
    std::optional<float> advance;       // move the train this far
    bool start = false;                 // the first tick of the approach
    bool cue = false;                   // the cue tick
    bool done = false;                  // the intro is over; the run ends
    IntroEnd end = IntroEnd::None;
    bool operator==(const StageIntroStep&) const = default;
};

// A stage intro in progress: the stage's intro record, the two counters its steps keep and
// the camera's speed along the track.
//
// States: 0 the jump to the intro's station (the fly-by's own, the chase's station 1); 1 the
// first tick of the approach; 2 the approach, ticks 2 to 140; 3 the tick after it, which ends
// the intro; 4 over. A skip during the approach ends it at once, without moving.
struct StageIntroState {
    static constexpr std::uint32_t approach_ticks = 140;
    static constexpr std::uint32_t steady_ticks = 110;  // then the speed changes every tick
    static constexpr std::uint32_t chase_station = 1;
    static constexpr std::int32_t chase_cue_tick = 120;

    StageIntro record;
    std::uint32_t state = 0;
    std::uint32_t tick = 0;
    float speed = 0;  // distance per tick, single as the drive's advance
    bool operator==(const StageIntroState&) const = default;

    StageIntroStep step(bool skip);
};

// Whether a stage opens on a station (stages 1, 5-8, 11-15, 18) or on a chase view.
IntroKind stage_intro_kind(std::uint64_t stage);

struct StageIntroTables {
    static constexpr std::uint32_t records_va = 0x458C80;  // 36 bytes a stage
    static constexpr std::uint32_t chase_rows_va = 0x4596E0;  // u32 a stage
    static constexpr std::uint32_t shared_a_va = 0x458C60;
    static constexpr std::uint32_t shared_b_va = 0x458C70;
    static constexpr std::uint32_t extra_va = 0x459E88;  // u16 a stage

    // None for a stage above 19, without reading anything. Failures carry "stage intro
    // tables"; a negative intro station or chase model row, or a value outside i16, is
    // `Invalid` naming the field.
    static std::expected<std::optional<StageIntro>, FormatError> load(const PeImage& image, std::uint64_t stage);
};

}  // namespace vantrel::play
