#pragma once
// Everything per stage that the executable holds: which route files serve which stations, the
// timetables of the four difficulties, the station names, the rules' event lists, the traffic
// spawn list, the track class table and the scenery number; plus the route file names and the
// traffic model table. Read once into one owned record.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/formats/exe_strings.hpp"
#include "vantrel/formats/format_error.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/formats/route.hpp"

namespace vantrel {

inline constexpr std::size_t kStageCount = 20;
inline constexpr std::size_t kComNameCount = 16;
inline constexpr std::size_t kDifficultyCount = 4;
// Every list of the stage tables holds fewer entries than this.
inline constexpr std::size_t kStageListLimit = 4096;

// Addresses in the PC executable (image base 0x400000).
inline constexpr std::uint32_t kComNamesVa = 0x47CA70;       // 16 u32 string addresses
inline constexpr std::uint32_t kSceneKindVa = 0x463C18;      // + 4 s
inline constexpr std::uint32_t kModelSetRowVa = 0x463D14;    // + 4 s: row k
inline constexpr std::uint32_t kModelSetTableVa = 0x463C74;  // + 16 k: 4 x i32
inline constexpr std::uint32_t kSegmentListsVa = 0x485610;   // + 4 s
inline constexpr std::uint32_t kTrackClassesVa = 0x485660;   // + 4 s
inline constexpr std::uint32_t kTimetablesVa = 0x4856B0;     // + 16 s + 4 d
inline constexpr std::uint32_t kStationNamesVa = 0x485B30;   // + 4 s
inline constexpr std::uint32_t kCourseEventsVa = 0x485800;   // + 4 s
inline constexpr std::uint32_t kLimitEventsVa = 0x485850;    // + 4 s
inline constexpr std::uint32_t kTrafficSpawnsVa = 0x4858A0;  // + 4 s

// A 36-byte timetable row as read; the first value is never -1 (that ends a table).
struct TimetableRow {
    std::array<std::int32_t, 9> values{};
    std::int32_t operator[](std::size_t i) const { return values[i]; }
    bool operator==(const TimetableRow&) const = default;
};

// A 12-byte event record as read; the first value is never 99 (that ends a list).
struct StageEvent {
    std::array<std::int16_t, 6> values{};
    std::int16_t operator[](std::size_t i) const { return values[i]; }
    bool operator==(const StageEvent&) const = default;
};

// A 16-byte traffic spawn record of a stage as read.
struct StageSpawn {
    std::array<std::int16_t, 8> values{};
    std::int16_t operator[](std::size_t i) const { return values[i]; }
    bool operator==(const StageSpawn&) const = default;
};

// The route file `com_index` serves the stations from `first_station` up to the next pair's.
struct StageSegment {
    std::int32_t com_index = 0;
    std::int32_t first_station = 0;
    bool operator==(const StageSegment&) const = default;
};

struct StationInterval {
    std::int32_t com_index = 0;
    std::int32_t first_station = 0;
    std::uint32_t offset = 0;  // the station's stop number within its route file
    bool operator==(const StationInterval&) const = default;
};

struct Stage {
    std::vector<std::int32_t> model_sets;
    std::vector<StageSegment> segments;  // first stations strictly ascending, at least one
    std::array<std::int8_t, 32> track_classes{};
    std::array<std::vector<TimetableRow>, kDifficultyCount> timetables;
    std::vector<std::string> station_names;  // one per row of timetables[0], trailing space off
    std::vector<StageEvent> course_events;
    std::vector<StageEvent> limit_events;
    std::vector<StageSpawn> traffic_spawns;
    std::uint32_t scene_kind = 0;
    bool operator==(const Stage&) const = default;
};

// The stop view's train: which formation each stage shows, the formations (cars of a model id
// and a length; id 0 leaves a gap) and the offset of each stop. The executable's tables as
// read here do not hold them: `StageTables::load` leaves them empty, and the game fills them
// from the stage data built into it (no cars and offset 0 without it).
struct FormationCar {
    std::int32_t model = 0;
    float length = 0;
    bool operator==(const FormationCar&) const = default;
};
struct StopViewTables {
    std::vector<std::int32_t> formation_map;  // by stage; an entry outside `formations`: none
    std::vector<std::vector<FormationCar>> formations;
    std::vector<float> stop_offsets;  // by stop index
    bool operator==(const StopViewTables&) const = default;
};

struct StageTables {
    // The first failure is returned and nothing partial. Own failures have `what`
    // "stage tables"; address failures are the image's ("PE").
    static std::expected<StageTables, FormatError> load(const PeImage& image);

    std::vector<Stage> stages;                            // 20, index = stage number
    std::vector<std::optional<std::string>> com_names;    // 16, none for a 0 address
    std::vector<TrafficModel> traffic_models;             // 79
    StopViewTables stop_view;                             // empty from `load`
};

// 12-byte records at `va` up to the one whose first i16 is 99.
std::expected<std::vector<StageEvent>, FormatError> read_stage_records(const PeImage& image,
                                                                       std::uint32_t va);

// The segment serving a station: the last pair whose first station is at or below it.
std::optional<StationInterval> interval_at(const Stage& stage, std::uint32_t station);

}  // namespace vantrel
