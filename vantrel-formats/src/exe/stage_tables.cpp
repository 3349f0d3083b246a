/*
 * Builds the stage data from tables in the executable image. For each stage, load_stage indexes
 * arrays at fixed addresses by stage number, follows the pointers found there and reads the lists
 * behind them, which end at a marker value. Address sums go through va_plus, and the first error
 * is passed up and ends the whole load, so a caller gets complete tables or none. interval_at then
 * works on a loaded stage alone and relies on the segment order that load_stage enforces.
 */
#include "vantrel/formats/stage_tables.hpp"

#include <cstring>

#include <fmt/format.h>

#include "exe/va_offset.hpp"
#include "vantrel/formats/reader.hpp"
#include "vantrel/formats/text_decode.hpp"

namespace vantrel {

namespace {

constexpr const char* kStageTablesWhat = "stage tables";

// Returns the error of an expected from the enclosing function.
#define VANTREL_TRY_ASSIGN(var, expr)                                     \
    auto var##_r = (expr);                                                \
    if (!var##_r) return std::unexpected(std::move(var##_r.error()));     \
    auto var = std::move(*var##_r)

// Adds in 64 bits through va_plus, so an offset taken from bad table data gives an error instead
// of wrapping to a low address.
std::expected<std::uint32_t, FormatError> u32_at(const PeImage& image, std::uint32_t base,
                                                 std::uint64_t offset) {
    VANTREL_TRY_ASSIGN(va, exe::va_plus(base, offset));
    return image.u32_at_va(va);
}

// Keeps the bit pattern, so a stored 0xFFFFFFFF reads as -1, the end marker of the segment lists.
std::expected<std::int32_t, FormatError> i32_at(const PeImage& image, std::uint32_t base,
                                                std::uint64_t offset) {
    VANTREL_TRY_ASSIGN(v, u32_at(image, base, offset));
    return static_cast<std::int32_t>(v);
}

// va_plus covers only the start address here; the check of the whole range of `len` bytes is left
// to bytes_at_va.
std::expected<std::span<const std::uint8_t>, FormatError> bytes_at(const PeImage& image,
                                                                   std::uint32_t base,
                                                                   std::uint64_t offset,
                                                                   std::size_t len) {
    VANTREL_TRY_ASSIGN(va, exe::va_plus(base, offset));
    return image.bytes_at_va(va, len);
}

// Fixed-size records at `va`, one lookup per record, up to the one whose first i16 is 99.
template <class Record>
std::expected<std::vector<Record>, FormatError> read_records_ending_99(const PeImage& image,
                                                                       std::uint32_t va) {
    // The stride is the size of the values array alone, so any other member or padding in Record
    // would not shift the reads.
    constexpr std::size_t size = sizeof(Record::values);
    std::vector<Record> out;
    for (std::size_t i = 0;; ++i) {
        // The full record is read before its first value is tested, so the terminator too must be
        // backed by a whole record of bytes.
        VANTREL_TRY_ASSIGN(b, bytes_at(image, va, std::uint64_t{i} * size, size));
        Record r;
        for (std::size_t j = 0; j < r.values.size(); ++j)
            r.values[j] = static_cast<std::int16_t>(load_le16(b.data() + 2 * j));
        if (r.values[0] == 99) return out;
        // The terminator may be at most record number kStageListLimit, so a list holds up to
        // kStageListLimit - 1 records. Without the limit, a list with no 99 would be read on
        // through unrelated data.
        if (i + 1 == kStageListLimit)
            return std::unexpected(FormatError::invalid(
                kStageTablesWhat, fmt::format("event list at {:#x} has no terminator", va)));
        out.push_back(r);
    }
}

std::expected<std::vector<TimetableRow>, FormatError> read_timetable(const PeImage& image,
                                                                     std::uint32_t va) {
    std::vector<TimetableRow> out;
    for (std::size_t i = 0;; ++i) {
        // A row is 36 bytes, nine 32-bit values. Both this stride and the length must change if
        // TimetableRow::values does.
        VANTREL_TRY_ASSIGN(b, bytes_at(image, va, std::uint64_t{i} * 36, 36));
        TimetableRow r;
        for (std::size_t j = 0; j < r.values.size(); ++j)
            r.values[j] = static_cast<std::int32_t>(load_le32(b.data() + 4 * j));
        // Only the first value marks the end; a -1 further along a row is ordinary data. The
        // marker row is not returned.
        if (r.values[0] == -1) return out;
        if (i + 1 == kStageListLimit)
            return std::unexpected(FormatError::invalid(
                kStageTablesWhat, fmt::format("timetable at {:#x} has no terminator", va)));
        out.push_back(r);
    }
}

// Reads one stage. The order matters in one place: the station names need the first timetable,
// whose length is their count.
std::expected<Stage, FormatError> load_stage(const PeImage& image, std::uint32_t s,
                                             std::size_t com_count) {
    Stage st;
    VANTREL_TRY_ASSIGN(scene_kind, u32_at(image, kSceneKindVa, 4 * s));
    st.scene_kind = scene_kind;
    VANTREL_TRY_ASSIGN(k, u32_at(image, kModelSetRowVa, 4 * s));
    for (std::uint64_t j = 0; j < 4; ++j) {
        // Rows are 16 bytes of four values, so row 3 is read at offsets 48, 52, 56 and 60. The
        // product is taken in 64 bits because k comes from the image: 0x10000000 * 16 would wrap
        // to 0 in 32 bits and pass for row 0.
        VANTREL_TRY_ASSIGN(m, i32_at(image, kModelSetTableVa, std::uint64_t{k} * 16 + 4 * j));
        // Negative entries are skipped, so model_sets may hold fewer than four, and an index in it
        // need not be the column in the table.
        if (m >= 0) st.model_sets.push_back(m);
    }

    VANTREL_TRY_ASSIGN(list, u32_at(image, kSegmentListsVa, 4 * s));
    for (std::uint64_t i = 0;; ++i) {
        VANTREL_TRY_ASSIGN(c, i32_at(image, list, 8 * i));
        // Tested before the second half of the pair is read, so the end marker needs only 4 bytes.
        if (c == -1) break;
        VANTREL_TRY_ASSIGN(f, i32_at(image, list, 8 * i + 4));
        const bool ascending =
            st.segments.empty() ||
            static_cast<std::uint32_t>(f) > static_cast<std::uint32_t>(st.segments.back().first_station);
        // A segment's com index must lie in 1 to com_count - 1, and first stations must be
        // non-negative and strictly ascending, so a repeated station is refused too. interval_at
        // depends on this order, and the size limit ends a list that has no marker.
        if (c <= 0 || static_cast<std::uint64_t>(c) >= com_count || f < 0 || !ascending ||
            st.segments.size() >= kStageListLimit)
            return std::unexpected(
                FormatError::invalid(kStageTablesWhat, fmt::format("stage {}: bad segment {}@{}", s, c, f)));
        st.segments.push_back({c, f});
    }
    if (st.segments.empty())
        return std::unexpected(FormatError::invalid(kStageTablesWhat, fmt::format("stage {}: no segments", s)));

    VANTREL_TRY_ASSIGN(classes_va, u32_at(image, kTrackClassesVa, 4 * s));
    // The length comes from the fixed size of track_classes, one byte per element, so the copy
    // fills it exactly.
    VANTREL_TRY_ASSIGN(classes, image.bytes_at_va(classes_va, st.track_classes.size()));
    std::memcpy(st.track_classes.data(), classes.data(), classes.size());

    for (std::uint32_t d = 0; d < kDifficultyCount; ++d) {
        // Each stage has a row of 16 bytes, room for four pointers: stage 2, difficulty 1 is at
        // offset 36.
        VANTREL_TRY_ASSIGN(tva, u32_at(image, kTimetablesVa, 16 * s + 4 * d));
        VANTREL_TRY_ASSIGN(rows, read_timetable(image, tva));
        st.timetables[d] = std::move(rows);
    }

    VANTREL_TRY_ASSIGN(names, u32_at(image, kStationNamesVa, 4 * s));
    // The names have no end marker of their own. Their count is the number of rows in timetable 0,
    // so this must come after the timetable loop.
    for (std::size_t i = 0; i < st.timetables[0].size(); ++i) {
        VANTREL_TRY_ASSIGN(sva, u32_at(image, names, 4 * std::uint64_t{i}));
        VANTREL_TRY_ASSIGN(name, read_string(image, sva));
        st.station_names.push_back(trim_end_white_space(name));
    }

    VANTREL_TRY_ASSIGN(course_va, u32_at(image, kCourseEventsVa, 4 * s));
    VANTREL_TRY_ASSIGN(course, read_stage_records(image, course_va));
    st.course_events = std::move(course);
    VANTREL_TRY_ASSIGN(limit_va, u32_at(image, kLimitEventsVa, 4 * s));
    VANTREL_TRY_ASSIGN(limit, read_stage_records(image, limit_va));
    st.limit_events = std::move(limit);
    VANTREL_TRY_ASSIGN(spawn_va, u32_at(image, kTrafficSpawnsVa, 4 * s));
    // Spawns use the same 99-ended layout but another record type, so they call the template
    // directly.
    VANTREL_TRY_ASSIGN(spawns, read_records_ending_99<StageSpawn>(image, spawn_va));
    st.traffic_spawns = std::move(spawns);
    return st;
}

}  // namespace

std::expected<std::vector<StageEvent>, FormatError> read_stage_records(const PeImage& image,
                                                                       std::uint32_t va) {
    return read_records_ending_99<StageEvent>(image, va);
}

std::expected<StageTables, FormatError> StageTables::load(const PeImage& image) {
    StageTables t;
    for (std::uint32_t i = 0; i < kComNameCount; ++i) {
        VANTREL_TRY_ASSIGN(va, u32_at(image, kComNamesVa, 4 * i));
        // A null pointer is a valid entry with no name. An element is still added so that
        // positions in com_names stay equal to the table index.
        if (va == 0) {
            t.com_names.emplace_back();
            continue;
        }
        VANTREL_TRY_ASSIGN(name, read_string(image, va));
        t.com_names.emplace_back(std::move(name));
    }
    for (std::uint32_t s = 0; s < kStageCount; ++s) {
        // Passing kComNameCount limits each segment's com index to positions that exist in
        // com_names.
        VANTREL_TRY_ASSIGN(stage, load_stage(image, s, kComNameCount));
        t.stages.push_back(std::move(stage));
    }
    VANTREL_TRY_ASSIGN(models, vantrel::traffic_models(image));
    t.traffic_models = std::move(models);
    return t;
}

// Searches from the back for the last segment that starts at or before the station. With segments
// starting at 0, 5 and 9, station 7 gives the one at 5 with offset 2. The last segment has no
// upper end, so station 100 gives offset 91 there; a station before the first segment gives
// nullopt.
std::optional<StationInterval> interval_at(const Stage& stage, std::uint32_t station) {
    for (auto it = stage.segments.rbegin(); it != stage.segments.rend(); ++it) {
        const auto first = static_cast<std::uint32_t>(it->first_station);
        if (first <= station) return StationInterval{it->com_index, it->first_station, station - first};
    }
    return std::nullopt;
}

}  // namespace vantrel

#undef VANTREL_TRY_ASSIGN
