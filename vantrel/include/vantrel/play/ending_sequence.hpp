#pragma once
// The ending of a run: after the last stage is cleared (or straight from the `play` command)
// the train runs on under the staff roll between two letterbox bands. The plain ending is only
// that; the full one also revisits the stations of the stage's timetable, one every 160 ticks,
// each with its name plate, its scheduled and actual times and, at stops, the stopping error,
// and closes with the stage's closing shot. When it is over the ranking prompt takes over.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>

#include "vantrel/base/error.hpp"
#include "vantrel/english/captions/captions.hpp"
#include "vantrel/effects/effect_lists.hpp"
#include "vantrel/play/ending.hpp"
#include "vantrel/play/staff_roll.hpp"

namespace vantrel::sprites {
struct SpriteLayer;
}

namespace vantrel::play {

class Run;

// Which ending a start asks for: the plain one, the full one, or the one the drive's ending
// flag chooses (set: plain).
enum class EndingChoice : std::uint8_t { Plain = 0, Full = 1, FromDrive = 2 };

struct EndingState {
    std::optional<captions::TextWidget> caption;  // the announced station's English line
    std::optional<LaidOutCredit> shown_texts;     // the current credit group as text
    std::optional<Fade> fade_a;                   // the page palette fading in
    std::optional<Fade> fade_b;                   // palette 23 fading out
    std::map<std::uint64_t, LaidOutCredit> page_texts;  // by staff-list row
    std::uint64_t row = 0;           // into the staff list of the ending's kind
    std::uint64_t announce_row = 0;  // into the drive's timetable
    std::int32_t row_timer = 0;
    std::int32_t row_timer_start = 1;
    std::int32_t counter = 0;
    float speed = 0.0f;  // a moving train advances speed × 0.000925 a tick
    float speed_step = 0.0f;
    std::int32_t station_row = 0;  // the announced row's scheduled tick; −1 once none is left
    std::int32_t band_top = 94;    // design y of the top band's lower edge
    std::int32_t band_bottom = 268;
    std::int32_t delay = 0;  // ticks before the ending proper
    std::int32_t tail = 2;   // ticks between its end and the ranking prompt
    std::uint8_t kind = 0;   // 1 full, 0 plain
    bool sliding = false;
    bool decelerating = false;
    bool moving = true;
    bool finishing = false;
    std::uint8_t rows_state = 1;  // 1 the next group is due, 0 a group shows, 2 the list is done
};

// The timings of the two kinds: the counter at the start, the counter the ending proper must
// be past before a button ends it, the counter at which the train stops and the one at which
// the ending proper ends by itself.
struct EndingTimes {
    std::int32_t start, skip_after, stop, end;
};
EndingTimes ending_times(std::uint8_t kind);

// Reads the ending tables, lays the staff roll out as text when the run has caption names,
// resets the layer, moves the drive back to station 0 and installs the ending. `after_clear`
// is 1 after a cleared stage (the first ending tick starts the music) and 0 from the `play`
// command (the music starts here). An error leaves the run's ending as it was.
std::expected<void, Error> layout_ending_staff_roll(Run& run, EndingChoice choice, std::uint8_t after_clear);

// One tick of the ending; the mode machine calls it while the run has an ending. An error
// (a station jump or a scene swap) ends the ending.
std::expected<void, Error> ending_tick(Run& run);

// Drops the announcement's caption and hides slots 80–109 and 54–56.
void hide_ending_slots(std::optional<captions::TextWidget>& caption, sprites::SpriteLayer& layer);

// The two opaque black letterbox quads of an ending, at depth code 0; nothing without one.
void push_ending_bands(const std::optional<EndingState>& ending, effects::EffectLists& lists);

// The six digits of a tick value (30 ticks a second) as hours in two digits, minutes and
// seconds; past 99 hours, or below 0, a digit falls outside 0–9.
std::array<std::int64_t, 6> ending_time_digits(std::int64_t ticks);

// The stopping error as shown: its two digits' value and the unit glyph (10 below a metre,
// 11 for whole metres, at most 99).
struct StopErrorFigure {
    std::int64_t value = 0;
    std::uint8_t unit = 10;
    bool operator==(const StopErrorFigure&) const = default;
};
StopErrorFigure stop_error_figure(std::int32_t error_cm);

}  // namespace vantrel::play
