#pragma once
// The tables behind a stage's intro: a view of the first station for most stages, a chase view
// of a model for the others. Read for one stage; what the intro does with the values is the
// stage play's.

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
};

// A stage intro in progress: the stage's intro record and the two counters its steps keep.
struct StageIntroState {
    StageIntro record;
    std::uint32_t state = 0;
    std::uint32_t tick = 0;
    bool operator==(const StageIntroState&) const = default;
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
