#pragma once
// The HUD's fixed state for one stage: the sprite ids, slot records and positions taken from
// the HUD tables and the cab HUD tables of the executable, the coupling game's positions and
// digits, and the steps that put that fixed state into the sprite layer (slot records,
// palettes, slot anchors, the replay mark).
//
// The cab HUD tables name their fields by where they live in the executable; `HudSprites`
// and `CabMeanings` name them by what the HUD does with them. The match between the two is kept
// in one place, `HudSprites::from_tables` and `cab_meanings`.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vantrel/english/captions/captions.hpp"
#include "vantrel/formats/format_error.hpp"
#include "vantrel/formats/hud_tables.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/sprites/sprite_bank.hpp"
#include "vantrel/sprites/sprite_layer.hpp"

namespace vantrel::hud {

inline constexpr std::uint32_t kHudLabelsVa = 0x46594C;      // + 16 × stage
inline constexpr std::uint32_t kCouplingPositionsVa = 0x458FD0;  // + 32 × i, i = 0..15
inline constexpr std::uint32_t kCouplingSpeedDigitsVa = 0x458F50;
inline constexpr std::uint32_t kCouplingDistanceDigitsVa = 0x458F78;
inline constexpr std::uint32_t kCouplingTimerDigitsVa = 0x4653D4;
inline constexpr std::uint32_t kSignalSetsVa = 0x466C08;     // + 8 × stage
inline constexpr std::uint16_t kLegendSheet = 0x50B;

struct Point {
    std::int16_t x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

// The part of a 40-byte slot-layout record the HUD reads.
struct SlotRecord {
    std::uint16_t slot = 0;
    std::int16_t x = 0, y = 0;
    std::uint8_t layer = 0, palette = 0;
    bool operator==(const SlotRecord&) const = default;
};

// A station sign: (a value, sprite, code).
struct SignRecord {
    std::uint16_t value = 0, sprite = 0, code = 0;
    bool operator==(const SignRecord&) const = default;
};

struct PlateSlot {
    std::uint16_t slot = 0;  // read as signed: negative means no slot
    std::int16_t x = 0, y = 0;
    std::uint16_t layer = 0, palette = 0;
    bool operator==(const PlateSlot&) const = default;
};

// The English layout of the station sign: a box (w, h) per sign code and the bounds of the
// English plates.
struct SignLayout {
    std::map<std::uint16_t, std::array<float, 2>> boxes;
    float left = 0.0f, right = 0.0f;
};

// What the English plates are drawn with (their own layer draws them).
struct PlatesCall {
    std::uint8_t layer = 0;  // slot 132's
    bool has_a = false, has_b = false;
    std::uint16_t sprite_a = 0, sprite_b = 0;
    std::int32_t shift = 0;
    float squeeze = 1.0f;
};
using PlatesEn = std::function<void(sprites::SpriteLayer&, const PlatesCall&)>;

struct ReplayMarkArt {
    bool operator==(const ReplayMarkArt&) const = default;
};
// None, the legend sheet's own mark, or a text drawn in a name frame.
using ReplayMark = std::variant<std::monostate, ReplayMarkArt, std::string>;

struct HudSprites {
    std::vector<SlotRecord> slot_records;
    std::vector<captions::CaptionStation> stations;                 // by station-name id
    std::array<std::vector<std::uint16_t>, kHudStages> station_lists;  // station-name ids by stage
    std::array<std::uint16_t, 10> time_digits{};
    std::array<std::uint16_t, 10> clock_digits{};
    std::array<std::uint16_t, 6> clock_tens{};
    std::array<std::uint16_t, 10> panel_digits{};
    std::array<std::uint16_t, 6> power_sprites{};
    std::array<std::uint16_t, 11> brake_sprites{};
    std::array<std::uint8_t, 10> segment_masks{};
    std::array<SignRecord, 23> sign_records{};
    std::array<std::int16_t, kHudStations> plate_sprites{};  // negative: none
    ReplayMark replay_mark;
    PlatesEn plates_en;  // installed by the station plates; empty without English plates
    std::optional<SignLayout> sign_layout;
    Point needle_pos, counter_pos, lamp_pos;
    std::int32_t lamp_hold = 0;
    Point sign_pos{411, 16};
    std::array<std::uint16_t, 11> limit_margins{};
    std::array<PlateSlot, 3> plate_slots{};
    std::uint16_t label_sprite = 0;
    std::int16_t sec_x = 361;
    std::uint8_t gauge_refresh = 1;
    std::uint8_t high_speed = 0;
    std::uint8_t lamp_was_on = 0;
    std::uint8_t panel_mode = 2;
    std::uint8_t gauge_kind = 1;

    static std::expected<HudSprites, FormatError> load(const PeImage& exe, std::uint64_t stage);
    // The same, from tables already read (the "HUD labels" word given).
    static HudSprites from_tables(const CabHudTables& cab, const HudTables& tables, std::uint16_t label_sprite);
};

// The index of a stage in the per-stage tables: stages with bit 0x1000 are the second set,
// kept after the first twenty.
std::uint64_t stage_table_index(std::uint64_t stage);

// The cab HUD tables' fields by meaning, beside HudSprites: the popup anchors, the caption
// block's data, the stage speed modes and the route strip's data.
struct CabMeanings {
    Point anchor, anchor2;
    Point caption_pos, caption_base;
    std::array<std::uint16_t, captions::caption_kinds> caption_words{};
    std::uint16_t caption_station = 0;
    std::array<std::uint16_t, captions::caption_kinds> banner_words{};
    std::uint16_t banner_station = 0;
    std::array<captions::LandmarkRecord, captions::landmark_records> landmarks{};
    std::array<std::int32_t, 20> stage_speed_modes{};
    std::vector<std::array<std::uint16_t, 32>> strip_records;
    std::array<std::array<std::int32_t, 16>, 21> mark_offsets{};
    std::array<std::uint16_t, 32> late_record{};
    std::array<std::uint32_t, 16> base_colours{}, lit_colours{}, extra_colours{};
    Point strip_origin;
};
CabMeanings cab_meanings(const CabHudTables& cab);

struct CouplingTables {
    std::array<Point, 16> positions{};
    std::array<std::uint16_t, 10> speed_digits{};     // A
    std::array<std::uint16_t, 10> distance_digits{};  // B
    std::array<std::uint16_t, 10> timer_digits{};     // C

    static std::expected<CouplingTables, FormatError> load(const PeImage& exe);
};

// The "signal sets" record of a stage: the selector and the word kept with it.
std::expected<std::array<std::uint32_t, 2>, FormatError> read_signal_sets(const PeImage& exe, std::uint64_t stage);

void apply_slot_records(const HudSprites& sprites, sprites::SpriteLayer& layer);
void set_hud_slot_anchors(sprites::SpriteLayer& layer);
std::expected<void, FormatError> install_palettes(const PeImage& exe, sprites::SpriteLayer& layer);
void set_replay_mark_text(HudSprites& sprites, const sprites::SpriteBank& bank, std::string_view text);

}  // namespace vantrel::hud
