#pragma once
// The navigator: short guide animations, each with an optional sound, announced at moments of
// a stage run (an emergency-brake penalty, an obstacle stop, hard braking in the approach, an
// overrun, rough driving) and cancelled when the run moves on.
//
// Two consumers keep a Navigator each and feed both the same requests every tick, so they stay
// in step: the HUD, whose sink shows the frames in sprite slots 96 and 97, and the stage sound,
// whose sink plays each row's sound. Stepping is one routine over a sink of three hooks.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "vantrel/engine/events.hpp"
#include "vantrel/formats/format_error.hpp"

namespace vantrel {
class PeImage;
}

namespace vantrel::engine {

struct Drive;

inline constexpr std::uint32_t kNavigatorStageRowsVa = 0x45ADDC;  // + 8 × stage
inline constexpr std::uint32_t kNavigatorCueScriptVa = 0x46622C;
inline constexpr std::uint32_t kNavigatorCueScriptEnd = 0x466430;
inline constexpr std::uint32_t kNavigatorCueValuesVa = 0x463700;
inline constexpr std::size_t kNavigatorStages = 20;
inline constexpr std::size_t kNavigatorMaxSteps = 64;
inline constexpr std::array<std::uint32_t, 20> kNavigatorScriptVas{
    0x465E04, 0x465E34, 0x465E54, 0x465EB4, 0x465ED4, 0x465F24, 0x465F44, 0x465F84, 0x465FAC, 0x465FFC,
    0x466014, 0x46606C, 0x46609C, 0x4660CC, 0x466104, 0x466134, 0x466184, 0x46619C, 0x4661D4, 0x466214};

// A row's sound plays when its announcement has run `sound_tick` ticks (−2: never); sound ids
// from 4096 on name sequences; `palette` is the palette the HUD gives the sprite.
struct NavigatorRow {
    std::int32_t sound_tick;
    std::uint16_t sound_id;
    std::uint8_t palette;
};
inline constexpr std::array<NavigatorRow, 20> kNavigatorRows{{
    {-2, 0, 4},    {20, 4133, 8}, {20, 220, 8}, {20, 226, 8}, {20, 4114, 8}, {20, 229, 8}, {20, 4113, 8},
    {10, 0, 16},   {10, 216, 16}, {0, 215, 16}, {0, 214, 16}, {0, 214, 16},  {16, 218, 8}, {4, 224, 8},
    {30, 221, 8},  {36, 220, 8},  {3, 226, 8},  {0, 0, 8},    {65, 216, 8},  {3, 215, 8},
}};

// One script step: an art entry (read as signed 16-bit) shown for `ticks`; frame −1 ends the
// script and its ticks are the repeat count.
struct NavigatorStep {
    std::int32_t frame = 0;
    std::int32_t ticks = 0;
    bool operator==(const NavigatorStep&) const = default;
};
using NavigatorScript = std::vector<NavigatorStep>;

struct NavigatorCues {
    std::vector<NavigatorStep> script;
    std::vector<std::int32_t> values;  // sixteen
    bool operator==(const NavigatorCues&) const = default;
};

struct NavigatorError {
    struct Format {
        FormatError error;
    };
    struct BadStage {
        std::uint64_t stage = 0;
    };
    struct Unterminated {
        std::uint32_t va = 0;
    };
    std::variant<Format, BadStage, Unterminated> value;
};
std::string to_string(const NavigatorError& e);

struct NavigatorTables {
    std::vector<NavigatorScript> scripts;  // 20, each with its ending step
    std::array<std::int16_t, 4> rows{};    // brake, jerk, overrun on an even clock, on an odd one

    std::int16_t brake_row() const { return rows[0]; }
    std::int16_t jerk_row() const { return rows[1]; }

    static std::expected<NavigatorTables, NavigatorError> load_stage(const PeImage& image, std::uint64_t stage);
    static std::expected<NavigatorCues, NavigatorError> load_cues(const PeImage& image);
};

struct Announcement {
    std::uint64_t row = 0;
    std::uint64_t step = 0;
    std::uint64_t shown = 0;
    std::int32_t serial = 0;
    std::int32_t delay = 5;       // counting down while queued; 0 starts; −1 running
    std::int32_t elapsed = 0;
    std::int32_t step_ticks = 0;
    std::int32_t loops_left = -1;  // −1 until the ending step is first reached
    bool alive = true;
    bool operator==(const Announcement&) const = default;
};

struct AnnouncementRequest {
    enum Kind : std::int32_t { Announce = 0, Cancel = 1, ClearAll = 2 };
    std::int32_t kind = Announce;
    std::int32_t row = 0;
    bool operator==(const AnnouncementRequest&) const = default;
};

// The drive state the navigator reads, for one tick.
struct NavigatorView {
    std::uint8_t phase = 0;
    std::uint8_t sub_phase = 0;
    std::int32_t hold_timer = 0;
    std::int32_t stage_clock = 0;
    std::int32_t eb_ticks = 0;
    std::int32_t eb_ticks_approach = 0;
    std::int32_t jerk_count = 0;
    std::int16_t ats_state = 0;
    std::int16_t approach_state = 0;
    std::int16_t obstacle_state = 0;
    bool leg_loading = false;  // normal mode with the leg not set up
    bool dep_done = false;
    bool final_station = false;
};
NavigatorView navigator_view(const Drive& drive);

struct NavigatorInput {
    std::span<const DriveEvent> events;
    NavigatorView prev;
    NavigatorView cur;
    bool clear = false;
    std::uint8_t spare = 0;  // filled by the callers, not read here
    bool cancel = false;
};

struct Navigator {
    std::vector<Announcement> entries;
    std::optional<std::int32_t> current;
    std::int32_t next_serial = 0;

    // A negative row cancels the current announcement.
    void announce(std::int32_t row, const NavigatorTables& tables);
    static std::vector<AnnouncementRequest> announcements_for_events(const NavigatorInput& input,
                                                                     const NavigatorTables& tables);

    template <class Sink>
    void clear(Sink& sink) {
        for (const Announcement& a : entries) sink.hide(a.row, row_line(a.row));
        entries.clear();
        current.reset();
    }

    // The requests of a tick in order (announce, cancel, clear), without stepping.
    template <class Sink>
    void apply(std::span<const AnnouncementRequest> requests, const NavigatorTables& tables, Sink& sink) {
        for (const AnnouncementRequest& r : requests) {
            if (r.kind == AnnouncementRequest::Announce) announce(r.row, tables);
            else if (r.kind == AnnouncementRequest::Cancel) announce(-1, tables);
            else clear(sink);
        }
    }

    static const NavigatorRow& row_line(std::uint64_t row) { return kNavigatorRows.at(row); }
};

// Once per tick. A sink has tick(row, line, elapsed), show(row, line, frame) and hide(row,
// line).
template <class Sink>
void step_announcements(Navigator& nav, const NavigatorTables& tables, Sink& sink) {
    static const NavigatorScript no_script;
    std::size_t i = 0;
    const auto remove = [&](std::size_t k) {
        const Announcement gone = nav.entries[k];
        nav.entries.erase(nav.entries.begin() + static_cast<std::ptrdiff_t>(k));
        sink.hide(gone.row, Navigator::row_line(gone.row));
        if (nav.current && *nav.current == gone.serial) nav.current.reset();
    };
    while (i < nav.entries.size()) {
        Announcement& a = nav.entries[i];
        const NavigatorScript& script = a.row < tables.scripts.size() ? tables.scripts[a.row] : no_script;
        const NavigatorRow& line = Navigator::row_line(a.row);
        if (a.delay > 0) {
            --a.delay;
            ++i;
            continue;
        }
        if (a.delay == 0) {
            a.delay = -1;
            a.shown = 0;
            if (!a.alive) {
                remove(i);
                continue;
            }
        } else {
            ++a.elapsed;
            ++a.step_ticks;
        }
        sink.tick(a.row, line, a.elapsed);
        const std::size_t n = script.size();
        const std::int32_t duration = a.step < n ? script[a.step].ticks : 0;
        if (a.step_ticks == duration) {
            a.step_ticks = 0;
            ++a.step;
            std::optional<std::size_t> check;
            if (a.step < n && script[a.step].frame != -1) {
                if (a.step + 1 < n)
                    check = a.step;
                else
                    a.shown = a.step;
            } else {
                if (a.loops_left == -1) a.loops_left = a.step < n ? script[a.step].ticks : 0;
                if (a.loops_left == 0) {
                    remove(i);
                    continue;
                }
                a.step = 0;
                --a.loops_left;
                if (n > 1)
                    check = 0;
                else
                    a.shown = 0;
            }
            if (check) {
                const std::size_t k = *check;
                const bool into_end = k + 1 < n && script[k + 1].frame == -1;
                if (into_end && (a.loops_left == 0 || script[k + 1].ticks == 0)) {
                    a.shown = k;  // the last step leading into the ending plays even when cancelled
                } else if (!a.alive) {
                    remove(i);
                    continue;
                } else {
                    a.shown = k;
                }
            }
        }
        sink.show(a.row, line, a.shown < n ? script[a.shown].frame : -1);
        ++i;
    }
}

// Plays each row's sound through the function it is given, on the tick its sound is due.
struct NavigatorSoundSink {
    std::function<void(std::uint32_t)> play;
    void tick(std::uint64_t, const NavigatorRow& line, std::int32_t elapsed) {
        if (line.sound_id != 0 && elapsed == line.sound_tick) play(line.sound_id);
    }
    void show(std::uint64_t, const NavigatorRow&, std::int32_t) {}
    void hide(std::uint64_t, const NavigatorRow&) {}
};

}  // namespace vantrel::engine
