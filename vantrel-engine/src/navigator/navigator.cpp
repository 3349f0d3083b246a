/*
 * Loads the navigator's row, script and cue tables from a PE image and decides when an
 * announcement starts or is cancelled. The loaders return either a complete table or a
 * NavigatorError. While driving, navigator_view takes a snapshot of the drive, and
 * announcements_for_events compares the previous snapshot with the current one, together with the
 * events between them, to produce a list of requests. Navigator::announce acts on a row number and
 * keeps the entry list, in which the current announcement is found by its serial.
 */
#include "vantrel/engine/navigator.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "vantrel/engine/drive.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/formats/reader.hpp"

namespace vantrel::engine {

namespace {

// Returning std::unexpected rather than a full std::expected lets both loaders use this, although
// their success types differ.
std::unexpected<NavigatorError> format_error(FormatError e) {
    return std::unexpected(NavigatorError{NavigatorError::Format{std::move(e)}});
}

template <class T>
bool holds(std::span<const DriveEvent> events) {
    return std::any_of(events.begin(), events.end(), [](const DriveEvent& e) { return e.is<T>(); });
}

}  // namespace

std::string to_string(const NavigatorError& e) {
    if (const auto* f = std::get_if<NavigatorError::Format>(&e.value))
        return "navigator tables: " + to_string(f->error);
    if (const auto* b = std::get_if<NavigatorError::BadStage>(&e.value))
        return fmt::format("navigator tables: stage {} out of range", b->stage);
    // Relies on Unterminated being the only alternative left after the two checks above; std::get
    // throws if the variant holds anything else.
    return fmt::format("animation at {:#x} unterminated", std::get<NavigatorError::Unterminated>(e.value).va);
}

std::expected<NavigatorTables, NavigatorError> NavigatorTables::load_stage(const PeImage& image, std::uint64_t stage) {
    // Checked before the stage is narrowed to 32 bits for the address, so a huge number cannot
    // wrap round to a valid row.
    if (stage >= kNavigatorStages) return std::unexpected(NavigatorError{NavigatorError::BadStage{stage}});
    NavigatorTables t;
    const auto rows = image.bytes_at_va(kNavigatorStageRowsVa + 8 * static_cast<std::uint32_t>(stage), 8);
    if (!rows) return format_error(rows.error());
    // Each stage has four little-endian 16-bit values in 8 bytes, so stage 3 starts 24 bytes in.
    // The signed cast keeps negative rows: 0xFFFF becomes -1.
    for (std::size_t k = 0; k < 4; ++k) t.rows[k] = static_cast<std::int16_t>(load_le16(rows->data() + 2 * k));
    for (const std::uint32_t va : kNavigatorScriptVas) {
        NavigatorScript script;
        bool ended = false;
        // The step limit bounds the read when a script has no end marker; the loop then leaves
        // ended false and the load fails.
        for (std::uint32_t offset = 0; offset < 8 * kNavigatorMaxSteps && !ended; offset += 8) {
            const auto pair = image.bytes_at_va(va + offset, 8);
            if (!pair) return format_error(pair.error());
            const NavigatorStep step{static_cast<std::int32_t>(load_le32(pair->data())),
                                     static_cast<std::int32_t>(load_le32(pair->data() + 4))};
            script.push_back(step);
            // The step with frame -1 has already been pushed, so each script keeps its terminator,
            // unlike the cue script in load_cues.
            ended = step.frame == -1;
        }
        if (!ended) return std::unexpected(NavigatorError{NavigatorError::Unterminated{va}});
        t.scripts.push_back(std::move(script));
    }
    return t;
}

std::expected<NavigatorCues, NavigatorError> NavigatorTables::load_cues(const PeImage& image) {
    NavigatorCues cues;
    bool ended = false;
    for (std::uint32_t k = 0; k < kNavigatorMaxSteps && !ended; ++k) {
        const auto frame = image.u32_at_va(kNavigatorCueScriptVa + 8 * k);
        if (!frame) return format_error(frame.error());
        if (static_cast<std::int32_t>(*frame) == -1) {
            ended = true;
            break;
        }
        // Read only after the end check, so the tick word of the terminating entry is never
        // needed.
        const auto ticks = image.u32_at_va(kNavigatorCueScriptVa + 4 + 8 * k);
        if (!ticks) return format_error(ticks.error());
        cues.script.push_back({static_cast<std::int32_t>(*frame), static_cast<std::int32_t>(*ticks)});
    }
    if (!ended) return std::unexpected(NavigatorError{NavigatorError::Unterminated{kNavigatorCueScriptVa}});
    for (std::uint32_t i = 0; i < 16; ++i) {
        const auto v = image.u32_at_va(kNavigatorCueValuesVa + 4 * i);
        if (!v) return format_error(v.error());
        cues.values.push_back(static_cast<std::int32_t>(*v));
    }
    return cues;
}

// A negative row ends the current announcement. While the current entry is still listed, only row
// 0 can replace it, and only if that entry is not row 0 itself: with row 5 current, row 3 is
// ignored and row 0 takes over.
void Navigator::announce(std::int32_t row, const NavigatorTables& tables) {
    if (current) {
        const auto it = std::find_if(entries.begin(), entries.end(),
                                     [&](const Announcement& a) { return a.serial == *current; });
        if (it != entries.end()) {
            if (row < 0) {
                it->alive = false;
                return;
            }
            if (row != 0 || it->row == 0) return;
            it->alive = false;
        }
    }
    // The sign test must come first, since a negative row cast to size_t would become a huge
    // index.
    if (row < 0 || static_cast<std::size_t>(row) >= std::min(tables.scripts.size(), kNavigatorRows.size())) return;
    Announcement a;
    a.row = static_cast<std::uint64_t>(row);
    a.serial = next_serial++;
    entries.push_back(a);
    current = a.serial;
}

std::vector<AnnouncementRequest> Navigator::announcements_for_events(const NavigatorInput& in,
                                                                     const NavigatorTables& tables) {
    using R = AnnouncementRequest;
    std::vector<R> out;
    // A clear overrides everything else, so events and state changes in the same input produce no
    // further requests.
    if (in.clear) return {R{R::ClearAll, 0}};
    const NavigatorView& prev = in.prev;
    const NavigatorView& cur = in.cur;
    for (const DriveEvent& e : in.events) {
        if (e.is<DriveEvent::ObstacleStop>())
            out.push_back({R::Announce, 0});
        else if (prev.eb_ticks == 40 && e.is<DriveEvent::Time>() &&
                 e.as<DriveEvent::Time>().reason == TimeReason::EmergencyBrake)
            out.push_back({R::Announce, tables.brake_row()});
    }
    if (prev.phase == 1 || (prev.phase == 0 && prev.dep_done)) {
        const bool ats = prev.ats_state != 0 || holds<DriveEvent::AtsBell>(in.events) ||
                         holds<DriveEvent::AtsEmergency>(in.events);
        // Tests the approach counter for exactly 20, so a counter already past that value does not
        // ask again.
        if (prev.obstacle_state == 0 && prev.eb_ticks_approach == 20 && prev.eb_ticks < 40 && !ats &&
            !holds<DriveEvent::ObstacleStop>(in.events))
            out.push_back({R::Announce, tables.brake_row()});
        // Fires only on the change into state 4. The clock's parity picks the row: 100 gives
        // rows[2], 101 gives rows[3].
        if (cur.approach_state == 4 && prev.approach_state != 4)
            out.push_back({R::Announce, prev.stage_clock % 2 == 0 ? tables.rows[2] : tables.rows[3]});
        if (cur.phase == 2 && cur.sub_phase == 1) out.push_back({R::Cancel, 0});
    }
    const bool final_arrival = holds<DriveEvent::Arrived>(in.events) && cur.final_station;
    if (final_arrival || (prev.phase == 6 && !prev.leg_loading) ||
        (prev.phase == 2 && (prev.hold_timer == 0 || prev.hold_timer == 1) && prev.sub_phase == 3) || in.cancel)
        out.push_back({R::Cancel, 0});
    // Several jerks between two views still give one request, placed after any Cancel.
    if (cur.jerk_count > prev.jerk_count) out.push_back({R::Announce, tables.jerk_row()});
    return out;
}

NavigatorView navigator_view(const Drive& d) {
    const RulesState& r = d.rules;
    NavigatorView v;
    v.phase = r.phase;
    v.sub_phase = r.sub_phase;
    v.hold_timer = r.hold_timer;
    v.stage_clock = r.stage_clock;
    v.eb_ticks = r.eb_ticks;
    v.eb_ticks_approach = r.eb_ticks_approach;
    v.jerk_count = r.jerk_count;
    v.ats_state = r.ats_state;
    v.approach_state = r.approach_state;
    v.obstacle_state = r.obstacle_state;
    // Derived rather than copied: true only while the drive has no mode set and is not loaded.
    v.leg_loading = !d.mode.has_value() && !d.loaded;
    v.dep_done = r.dep_done;
    v.final_station = r.final_station;
    return v;
}

}  // namespace vantrel::engine
