// One tick of the ending: the wait before it and the tail after it, or the ending proper with
// its palette fades, the staff rows and their band slides, the train run, the station
// announcements and the closing shot of the full ending, and the drawing of its texts.

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "vantrel/base/numeric.hpp"
#include "vantrel/play/ending_sequence.hpp"
#include "vantrel/play/run.hpp"

namespace vantrel::play {

namespace {

// The timetable values the ending reads, by i32 index.
constexpr std::size_t kRowTime = 0;
constexpr std::size_t kRowDistance = 2;  // to the next station, metres
constexpr std::size_t kRowStop = 3;
// For a station passed without stopping: how many metres before it the shot picks the train up.
constexpr std::size_t kRowApproach = 6;
constexpr std::size_t kRowMarker = 7;  // −1: not announced

// The closing row of a stage, by i32 index.
constexpr std::size_t kCloseStation = 0;
constexpr std::size_t kCloseRunSpeed = 1;
constexpr std::size_t kCloseBrakeStart = 2;
constexpr std::size_t kCloseCar16 = 3;
constexpr std::size_t kClosePosition = 4;  // two words
constexpr std::size_t kCloseBrakeRate = 6;
constexpr std::size_t kCloseKind = 7;
constexpr std::size_t kCloseCar32 = 8;

constexpr double kSpeedScale = 1081.081081081081;  // × 0.000925 is one track unit a tick
constexpr float kStepPerSpeed = 0.000925f;
constexpr std::uint8_t kStaffPalette23 = 23;
constexpr std::uint8_t kAnnouncePalette = 4;

void hide(sprites::SpriteLayer& layer, std::size_t n) {
    sprites::Slot& s = layer.slots[n];
    s = sprites::Slot{};
    s.keep = true;
}

void show(sprites::SpriteLayer& layer, std::size_t n, std::int32_t x, std::int32_t y, std::int16_t art,
          std::uint8_t palette) {
    sprites::Slot& s = layer.slots[n];
    s.x = static_cast<std::int16_t>(x);
    s.y = static_cast<std::int16_t>(y);
    s.tbl = art;
    s.rect = {};
    s.pal = palette;
    s.layer = 3;
    s.keep = true;
}

// A digit of the set, or the slot hidden for a value the set has no glyph for.
void show_digit(sprites::SpriteLayer& layer, std::size_t n, std::int32_t x, std::int32_t y, std::int64_t digit,
                const std::array<std::uint16_t, 12>& set) {
    if (digit < 0 || digit > 9) return hide(layer, n);
    show(layer, n, x, y, static_cast<std::int16_t>(set[static_cast<std::size_t>(digit)]), kAnnouncePalette);
}

std::int32_t value_of(const TimetableRow& row, std::size_t i) { return row[i]; }

const std::array<std::int32_t, 9>* closing_row(const EndingTables& tables, std::uint64_t stage) {
    return stage < tables.rows.size() ? &tables.rows[static_cast<std::size_t>(stage)] : nullptr;
}

// Matches a staff row's word3 against the palettes' tags, 4 and 11 as loaded. Null means the row
// names neither, and the callers then start no fade.
const EndingPalette* page_palette(const EndingTables& tables, std::uint16_t palette_id) {
    for (const EndingPalette& p : tables.palettes)
        if (static_cast<std::int16_t>(p.index) == static_cast<std::int16_t>(palette_id)) return &p;
    return nullptr;
}

Fade fade_of(const EndingPalette& palette, std::uint8_t target) {
    Fade f;
    f.colours = palette.colours;
    f.length = 24;
    f.remaining = 24;
    f.palette = target;
    return f;
}

// Each word packs two values, its low byte and its high half; bits 8 to 15 are dropped. 0x01A20005
// gives 5 and 418.
std::vector<audio::SoundRequest> sound_requests(const std::vector<std::uint32_t>& words) {
    std::vector<audio::SoundRequest> out;
    out.reserve(words.size());
    for (const std::uint32_t w : words)
        out.push_back({static_cast<std::uint8_t>(w & 0xFFFF), static_cast<std::uint16_t>(w >> 16)});
    return out;
}

// One tick's work on the ending. It holds references only: the state and tables are
// ending_tick()'s own locals, so an object must not outlive that call, and run.drive must be set
// because the constructor dereferences it. What has to last until the next tick goes into the
// state, the drive, the layer or the run.
class EndingTick {
public:
    EndingTick(Run& run, EndingState& state, const EndingTables& tables)
        : run_(run), e_(state), t_(tables), drive_(*run.drive), layer_(run.resources->layer),
          sound_(run.resources->sound) {}

    // The wait and the tail; true when the ending is over.
    bool wait();
    std::expected<void, Error> proper();

private:
    void staff_rows();
    void show_group();
    void slide_rows();
    std::expected<void, Error> stations();
    std::expected<void, Error> closing_shot(std::int32_t p);
    void announce(std::uint64_t i, bool stops);
    void finish_proper();
    void run_train();
    void draw();
    void compose();

    Run& run_;
    EndingState& e_;
    const EndingTables& t_;
    engine::Drive& drive_;
    sprites::SpriteLayer& layer_;
    std::optional<sound::Sound>& sound_;
};

// The delay counts down first, the tail once finish_proper() has set finishing. The drive's tick
// counters are moved on by hand, as run_train() does for a standing train. With a delay of 2 the
// first call leaves 1, the second leaves 0 and starts the music, and the next tick goes to
// proper().
bool EndingTick::wait() {
    if (e_.delay > 0) --e_.delay;
    else --e_.tail;
    ++drive_.global_tick;
    ++drive_.raw_tick;
    drive_.traffic.sounds.clear();
    if (sound_) {
        sound_->end_tick();
        if (e_.delay == 0 && !e_.finishing) sound_->play_now(e_.kind == 1 ? 418 : 415);
    }
    run_.world_view = e_.delay > 0 ? 1 : (e_.finishing ? 1 : 0);
    run_.record_inputs();
    layer_.widgets.clear();
    compose();
    return e_.tail == 0 && e_.finishing;
}

// Puts up the group that starts at e_.row, whose first row holds the group's size. Slots 110 to
// 114 take up to five rows, and those left over are hidden. A row with art 0 starts a band slide
// instead of showing a sprite. The row's time has been loaded before this call.
void EndingTick::show_group() {
    const std::vector<StaffRow>& list = e_.kind == 1 ? t_.full : t_.plain;
    const std::int32_t offset = e_.kind == 1 ? 0 : -8;
    const std::uint64_t first = e_.row;
    const bool in_list = first < list.size();
    const std::int64_t n = in_list ? std::max<std::int64_t>(static_cast<std::int16_t>(list[first].group), 0) : 0;
    for (std::uint64_t k = 0; k < 5; ++k) {
        const std::size_t slot = 110 + k;
        if (static_cast<std::int64_t>(k) >= n || first + k >= list.size()) {
            hide(layer_, slot);
            continue;
        }
        const StaffRow& entry = list[first + k];
        if (static_cast<std::int16_t>(entry.art) == 0) {
            hide(layer_, slot);
            e_.sliding = true;
            // Kept at 1 or more because slide_rows() divides by it.
            e_.row_timer_start = std::max(e_.row_timer, 1);
        } else {
            show(layer_, slot, static_cast<std::int16_t>(entry.x), static_cast<std::int16_t>(entry.y) + offset,
                 static_cast<std::int16_t>(entry.art), kStaffPalette23);
            e_.sliding = false;
        }
    }
    if (const auto texts = e_.page_texts.find(first); texts != e_.page_texts.end()) {
        e_.shown_texts = texts->second;
        // Laid-out text takes the place of the sprites. The loop above still has to run first,
        // since it also decides on the slide.
        for (std::size_t slot = 110; slot <= 114; ++slot) hide(layer_, slot);
    } else {
        e_.shown_texts.reset();
    }
    // Moves to the group's last row, and slide_rows() adds the final step: a group of 3 at row 10
    // goes to 12 here and to 13 when its time is up.
    e_.row += static_cast<std::uint64_t>(std::max<std::int64_t>(n - 1, 0));
    if (in_list) {
        if (const EndingPalette* palette = page_palette(t_, list[first].word3)) {
            sprites::Palette& target = layer_.palettes[kStaffPalette23];
            target.set = 1;
            // The fade takes its first step in the next tick, as proper() runs the fades before
            // the rows. Until then the new art must not appear in the old group's colours.
            target.colours.fill(0);
            e_.fade_a = fade_of(*palette, kStaffPalette23);
            e_.fade_b.reset();
        }
    }
    e_.rows_state = 0;
}

// Counts down the current group's time and, on a slide, closes the bands along with it. At 24
// ticks left the fade out starts; at 0 the next row's time is loaded and rows_state 1 asks
// show_group() for that row.
void EndingTick::slide_rows() {
    const std::vector<StaffRow>& list = e_.kind == 1 ? t_.full : t_.plain;
    if (e_.sliding) {
        // f goes from 0 towards 1 as the time runs out. Full ending, start 60, 30 left: f = 0.5,
        // offset 50, bands at 94 + 50 = 144 and 288 - 50 = 238.
        const double f = 1.0 - static_cast<double>(e_.row_timer) / static_cast<double>(e_.row_timer_start);
        const auto offset = saturate_cast<std::int32_t>(f * (e_.kind == 1 ? 100.0 : 90.0));
        e_.band_top = 94 + offset;
        e_.band_bottom = (e_.kind == 1 ? 288 : 268) - offset;
    }
    if (e_.row_timer == 24) {
        if (e_.row >= list.size()) {
            // No row is left to take a palette from, so the countdown goes on without a fade; 23
            // is what the decrement below would have left.
            e_.row_timer = 23;
            return;
        }
        if (const EndingPalette* palette = page_palette(t_, list[e_.row].word3)) {
            e_.fade_b = fade_of(*palette, kFadeOutPalette);
            e_.fade_a.reset();
        }
    }
    --e_.row_timer;
    if (e_.row_timer >= 1) return;
    ++e_.row;
    e_.rows_state = 1;
    if (e_.row < list.size()) {
        e_.row_timer = static_cast<std::int16_t>(list[e_.row].word5);
        if (static_cast<std::int16_t>(list[e_.row].art) != -1) return;
    } else {
        e_.row_timer = 0;
    }
    e_.rows_state = 2;
    e_.sliding = false;
}

// show_group() sets rows_state to 0, so a new group starts its countdown in the tick that shows
// it. State 2, set at the end row or past the list, calls neither method.
void EndingTick::staff_rows() {
    if (e_.rows_state == 1) show_group();
    if (e_.rows_state == 0) slide_rows();
}

// Fills in the announcement for timetable row i, which must be 1 or more: entry i - 1 of the
// arrival log belongs to it. It stays up until hide_ending_slots() runs at tick 1 of the next
// shot.
void EndingTick::announce(std::uint64_t i, bool stops) {
    const std::uint64_t stage = drive_.rules.stage;
    const std::int32_t plate_y = static_cast<std::int16_t>(t_.word_b);
    const std::int32_t digit_y = static_cast<std::int16_t>(t_.word_c);

    // 1. The name: the English line, else the plate sprites.
    const hud::Hud& hud = *run_.hud;
    const std::uint64_t list = hud::stage_table_index(stage);
    std::optional<std::uint16_t> id;
    if (list < hud.sprites.station_lists.size() && i < hud.sprites.station_lists[list].size())
        id = hud.sprites.station_lists[list][i];
    e_.caption.reset();
    if (id) {
        e_.caption = captions::Captions::station_line(hud.captions, *id, 4u + (stops ? 1u : 0u),
                                                      static_cast<float>(plate_y));
        if (e_.caption) {
            for (std::size_t n = 54; n <= 56; ++n) hide(layer_, n);
        } else if (*id < t_.pairs.size()) {
            const auto [art, width] = t_.pairs[*id];
            // Centres the name and two further plates on x = 320; 96 is the room for those two. A
            // width of 64 gives 320 - 160 / 2 = 240, so the plates start at 240, 304 and 336.
            const std::int32_t x0 = 320 - (std::int32_t{width} + 96) / 2;
            show(layer_, 54, x0, plate_y, static_cast<std::int16_t>(art), kAnnouncePalette);
            show(layer_, 55, x0 + width, plate_y, static_cast<std::int16_t>(t_.word_a), kAnnouncePalette);
            show(layer_, 56, x0 + width + 32, plate_y, static_cast<std::int16_t>(t_.set_c[stops ? 5 : 4]),
                 kAnnouncePalette);
        }
    }

    // 2. The times and, at a stop, the stopping error.
    const std::int64_t scheduled = e_.station_row;
    std::int64_t arrived = 0;
    // Stands when the log has no entry for the row. stop_error_figure() caps it, so a stop then
    // reads 99 metres beside an arrival time of zeros.
    std::int32_t error = 999999;
    if (i - 1 < drive_.rules.arrival_log.size()) {
        arrived = drive_.rules.arrival_log[i - 1].clock;
        error = drive_.rules.arrival_log[i - 1].dist_cm;
    }
    // 30 ticks are one second, and the limit itself counts as late: for 9000 scheduled, 9029 is in
    // time and 9030 is late.
    const bool late = scheduled + 30 <= arrived;
    const std::int32_t b = stops ? 132 : 164;
    const std::int16_t mark = stops ? (late ? 522 : 524) : (late ? 523 : 525);
    show(layer_, 96, b + 64, digit_y, mark, kAnnouncePalette);
    const auto t_digits = ending_time_digits(scheduled);
    const auto a_digits = ending_time_digits(arrived);
    for (std::size_t k = 0; k < 6; ++k) {
        const std::int32_t x = b + 144 + 16 * static_cast<std::int32_t>(k);
        show_digit(layer_, 80 + k, x, digit_y, t_digits[k], t_.set_a);
        show_digit(layer_, 86 + k, x, digit_y + 16, a_digits[k], late ? t_.set_a : t_.set_b);
    }
    if (!stops) {
        for (std::size_t n = 93; n <= 95; ++n) hide(layer_, n);
        return;
    }
    const StopErrorFigure figure = stop_error_figure(error);
    const auto& set = error < 0 ? t_.set_a : t_.set_b;
    // The value is at most 99, so both digits lie in 0 to 9; the unit mark is entry 10 or 11 of
    // the same set.
    show_digit(layer_, 94, 388, digit_y + 16, figure.value / 10, set);
    show_digit(layer_, 93, 404, digit_y + 16, figure.value % 10, set);
    show(layer_, 95, 420, digit_y + 16, static_cast<std::int16_t>(set[figure.unit]), kAnnouncePalette);
}

// The last shot, entered once stations() has no row left to announce; p is the tick within the
// 160-tick cycle. Tick 0 shuts the bands and halts the train, 1 moves it to the closing station
// and spawns the car, 2 opens the bands and sets decelerating. From then on the first branch
// returns early, so later cycles do not start the shot again.
std::expected<void, Error> EndingTick::closing_shot(std::int32_t p) {
    const std::array<std::int32_t, 9>* row = closing_row(t_, drive_.rules.stage);
    if (!row) return {};
    const auto& r = *row;
    if (e_.decelerating) {
        if (e_.counter >= 4040) {
            // The speed is negative here and rises to 0: from -100 with a rate of 2 it gains 0.2 a
            // tick and is held at 0 after about 500 ticks.
            e_.speed += static_cast<float>(r[kCloseBrakeRate]) * 0.1f;
            if (e_.speed > 0.0f) e_.speed = 0.0f;
        }
        return {};
    }
    if (p == 0 && e_.speed >= 0.0f) {
        e_.band_top = 194;
        e_.band_bottom = 188;
        drive_.traffic.clear();
        e_.moving = false;
    } else if (p == 1 && e_.speed >= 0.0f) {
        hide_ending_slots(e_.caption, layer_);
        const auto station = static_cast<std::uint64_t>(std::max(r[kCloseStation], 0));
        if (auto jumped = drive_.jump_to_station(station); !jumped) return std::unexpected(jumped.error().to_error());
        e_.moving = true;
        // In force for one tick, as a single long step: a value of 5 gives 5 * 0.1 * 1081.08 =
        // 540.54, which run_train() turns into 0.5 track units.
        e_.speed = static_cast<float>(static_cast<double>(r[kCloseRunSpeed]) * 0.1 * kSpeedScale);
        // On stage 2 the car of the closing shot is another when the run ends in section 14.
        const std::int32_t model = drive_.rules.stage == 2 && drive_.com_index == 14 ? 8 : r[kCloseCar32];
        StageSpawn spawn;
        spawn.values = {static_cast<std::int16_t>(r[kCloseKind] | 5),
                        static_cast<std::int16_t>(r[kClosePosition]),
                        static_cast<std::int16_t>(r[kClosePosition + 1]),
                        static_cast<std::int16_t>(model),
                        0,
                        0,
                        0,
                        static_cast<std::int16_t>(r[kCloseCar16])};
        drive_.spawn_traffic(spawn);
    } else if (p == 2) {
        e_.band_top = 94;
        e_.band_bottom = 288;
        e_.decelerating = true;
        e_.speed = -static_cast<float>(r[kCloseBrakeStart]);
    }
    return {};
}

// Runs the full ending's station shots, 160 ticks each, from counter 0 on. Tick 0 picks the row
// and shuts the bands, tick 1 places the train short of the station, tick 2 opens the bands and
// announces, and after that just the speed changes. run_train() uses that speed later in the same
// tick.
std::expected<void, Error> EndingTick::stations() {
    const std::vector<TimetableRow>& rows = drive_.rules.timetable;
    const std::int32_t p = e_.counter % 160;
    if (p == 0) {
        if (e_.announce_row < rows.size()) {
            e_.station_row = value_of(rows[e_.announce_row], kRowTime);
            while (e_.station_row != -1) {
                // Stepping before testing keeps a row from being announced twice. Rows whose
                // marker is -1 are passed over; a time of -1 or the table's end leaves station_row
                // at -1, which hands over to the closing shot for good.
                ++e_.announce_row;
                if (e_.announce_row >= rows.size()) {
                    e_.station_row = -1;
                    break;
                }
                e_.station_row = value_of(rows[e_.announce_row], kRowTime);
                if (e_.station_row != -1 && value_of(rows[e_.announce_row], kRowMarker) != -1) break;
            }
        } else {
            e_.station_row = -1;
        }
    }
    if (e_.station_row == -1) return closing_shot(p);

    const std::uint64_t i = e_.announce_row;
    // Row i - 1 is both the station jumped to and the source of the distance, so row 0 cannot be
    // shown.
    if (i < 1 || i >= rows.size()) return {};
    const bool stops = value_of(rows[i], kRowStop) == 1;
    const std::int32_t d = value_of(rows[i], kRowApproach);
    if (p == 0) {
        // The upper band reaches down to 194 and the lower one up to 188, so at these values they
        // overlap and cover the whole world view.
        e_.band_top = 194;
        e_.band_bottom = 188;
        drive_.traffic.clear();
        e_.moving = false;
    } else if (p == 1) {
        hide_ending_slots(e_.caption, layer_);
        if (auto jumped = drive_.jump_to_station(i - 1); !jumped) return std::unexpected(jumped.error().to_error());
        // The scene of the next announcement loads meanwhile.
        std::optional<std::uint64_t> next;
        // Finds the row the next shot will pick; that shot jumps to station j - 1, so this is the
        // scene to ask for. With no row left, the closing row's station is used.
        for (std::uint64_t j = i + 1; j < rows.size() && value_of(rows[j], kRowTime) != -1; ++j)
            if (value_of(rows[j], kRowMarker) != -1) {
                next = j - 1;
                break;
            }
        if (!next)
            if (const auto* row = closing_row(t_, drive_.rules.stage))
                next = static_cast<std::uint64_t>(std::max((*row)[kCloseStation], 0));
        if (next) run_.scene_job_for_station(*next, {});
        e_.moving = true;
        // A row's distance leads to the row after it, hence i - 1. The train covers all but the
        // last stretch in one tick: 1200 metres to a stop give (1200 - 100) * 0.1 = 110 track
        // units.
        const double distance = value_of(rows[i - 1], kRowDistance);
        e_.speed = static_cast<float>((distance - (stops ? 100.0 : static_cast<double>(d))) * 0.1 * kSpeedScale);
    } else if (p == 2) {
        e_.band_top = 94;
        e_.band_bottom = 288;
        if (stops) {
            // Over ticks 2 to 159 the speeds add up to about 10869, which times 0.000925 is about
            // 10.05 track units, the 100 metres left out above. The last speed is about 2.46, so
            // the two numbers have to be changed together.
            e_.speed = 135.125f;
            e_.speed_step = -0.845f;
        } else {
            // 0.00625 is 1 / 160, which spreads d metres over a whole shot: d = 400 gives 270.27,
            // or 0.25 track units a tick, before the later gain of 0.2 a tick.
            e_.speed = static_cast<float>(static_cast<double>(d) * 0.1 * kSpeedScale * 0.00625);
        }
        announce(i, stops);
    } else {
        e_.speed += stops ? e_.speed_step : 0.2f;
    }
    return {};
}

// Clears what the ending has put on the layer and sets finishing, so that ending_tick() calls
// wait() from the next tick on to count down the tail.
void EndingTick::finish_proper() {
    hide_ending_slots(e_.caption, layer_);
    e_.shown_texts.reset();
    if (sound_) sound_->release(418);
    for (sprites::Slot& s : layer_.slots) s = sprites::Slot{};
    layer_.widgets.clear();
    layer_.fans.clear();
    e_.band_top = 94;
    e_.band_bottom = 268;
    drive_.traffic.clear();
    e_.finishing = true;
    e_.moving = false;
}

// Has to follow stations(), which sets the speed and may jump, and to come before the scene check
// in proper(), so that the check sees where the train is now.
void EndingTick::run_train() {
    if (e_.moving) {
        drive_.advance_scripted(e_.speed * kStepPerSpeed);
        if (run_.scene) run_.scene->traffic = drive_.traffic_poses(1.0f);
        if (sound_) sound_->apply_requests(sound_requests(drive_.traffic.sounds));
    } else {
        ++drive_.global_tick;
        ++drive_.raw_tick;
        drive_.traffic.sounds.clear();
        // Otherwise the cars of the last moving tick would stay in the scene.
        if (run_.scene) run_.scene->traffic.clear();
    }
    if (sound_) {
        sound_->flush();
        sound_->end_tick();
    }
}

void EndingTick::draw() {
    layer_.widgets.clear();
    const sprites::Anchor anchor = layer_.anchor;
    // The layer is shared, so the anchor is set to 0 for these pushes and given back at the end.
    layer_.anchor = 0;
    if (e_.caption) layer_.push_text(3, e_.caption->box, e_.caption->text, e_.caption->style);
    if (e_.shown_texts) {
        for (const StaffRun& item : *e_.shown_texts) {
            if (const auto* text = std::get_if<TextRun>(&item)) {
                sprites::TextStyle style;
                style.size = text->size;
                style.palette = text->palette;
                style.colour = text->ink;
                style.display_font = text->display ? 1 : 0;
                layer_.push_text(3, {text->x, text->y, text->w, text->h}, text->text, style);
            } else {
                const auto& art = std::get<SpriteRun>(item);
                // Uses the staff palette, so these sprites fade in with the page as the row slots
                // do.
                const sprites::WidgetKind::Sprite sprite{kStaffPalette23, art.art, 1.0f,
                                                         {art.source.x, art.source.y, art.source.w, art.source.h}};
                layer_.push_widget(3,
                                   {art.x, art.y, static_cast<float>(art.source.w), static_cast<float>(art.source.h)},
                                   sprites::WidgetKind{sprite});
            }
        }
    }
    layer_.anchor = anchor;
}

void EndingTick::compose() {
    if (run_.compositor) run_.compositor->compose(layer_, run_.resources->bank, 0);
}

// One tick between the wait and the tail. The order matters: the fades act on rows set in earlier
// ticks, the stations set the speed the train runs at, and the drawing comes last. An error from a
// jump or a scene swap returns at once and drops the rest of the tick.
std::expected<void, Error> EndingTick::proper() {
    const EndingTimes times = ending_times(e_.kind);
    const bool skip = run_.buttons.confirm != 0 || run_.buttons.back != 0;

    // 1-2. The palette fades.
    if (e_.fade_a && !palette_fade(*e_.fade_a, layer_)) e_.fade_a.reset();
    if (e_.fade_b && !fade_out_step(*e_.fade_b, layer_)) e_.fade_b.reset();

    // 3. The staff rows.
    staff_rows();

    // 4-5. The counter, the run-up and the stations of the full ending.
    ++e_.counter;
    // The plain ending gains 0.1 a tick until it is past 110 and has no station shots. The full
    // one gains 0.3 until past 120, and from counter 0 on stations() sets the speed.
    if (e_.kind == 0) {
        if (e_.speed <= 110.0f) e_.speed += 0.1f;
    } else if (e_.counter < 0) {
        if (e_.speed >= 0.0f && e_.speed <= 120.0f) e_.speed += 0.3f;
    } else if (auto done = stations(); !done) {
        return done;
    }

    // 6. The end of the ending proper, or the train's stop.
    if (e_.counter > times.skip_after && (skip || e_.counter >= times.end)) {
        finish_proper();
    } else if (e_.counter == times.stop) {
        // An equality is enough, as the counter goes up by one in each of these ticks and so meets
        // the value once.
        drive_.traffic.clear();
        e_.moving = false;
    }

    // 7. The train.
    run_train();

    // 8. The view and the drawing.
    run_.world_view = e_.moving ? 0 : 1;
    if (drive_.com_index != run_.scene_index) {
        if (auto swapped = run_.swap_scene(); !swapped) return swapped;
    }
    run_.interpolate_between_ticks = true;
    run_.record_inputs();
    draw();
    compose();
    return {};
}

}  // namespace

// Clears the announcement only. The staff rows in slots 110 to 114 are left alone, so a page stays
// up across a change of shot.
void hide_ending_slots(std::optional<captions::TextWidget>& caption, sprites::SpriteLayer& layer) {
    caption.reset();
    for (std::size_t n = 80; n <= 109; ++n) hide(layer, n);
    for (std::size_t n = 54; n <= 56; ++n) hide(layer, n);
}

// At 30 ticks a second, 1800 are a minute and 108000 an hour: 1358880 gives 1, 2, 3, 4, 5, 6 for
// 12:34:56. The tens of hours are not reduced, so 100 hours give 10, which show_digit() hides.
std::array<std::int64_t, 6> ending_time_digits(std::int64_t ticks) {
    const std::int64_t minutes = (ticks / 1800) % 60;
    const std::int64_t seconds = (ticks / 30) % 60;
    return {ticks / 1080000, (ticks / 108000) % 10, minutes / 10, minutes % 10, seconds / 10, seconds % 10};
}

// Up to 99 the figure stays in centimetres with unit mark 10; above that it is rounded to metres
// with mark 11 and capped at 99. 149 gives 1, 150 gives 2 and 12345 gives 99.
StopErrorFigure stop_error_figure(std::int32_t error_cm) {
    std::int64_t m = std::llabs(std::int64_t{error_cm});
    if (m <= 99) return {m, 10};
    return {std::min<std::int64_t>((m + 50) / 100, 99), 11};
}

// State and tables are taken out of the run for the tick and put back only if the ending goes on.
// A finished ending, a failed one or one with either half missing leaves both empty, so code
// called from the tick must not look for them in the run.
std::expected<void, Error> ending_tick(Run& run) {
    ++run.play_tick;
    std::optional<EndingState> state = std::exchange(run.ending, std::nullopt);
    std::optional<EndingTables> tables = std::exchange(run.ending_tables, std::nullopt);
    if (!state || !tables) return {};

    EndingTick tick(run, *state, *tables);
    if (state->delay > 0 || state->finishing) {
        const bool over = tick.wait();
        if (!over) {
            run.ending = std::move(state);
            run.ending_tables = std::move(tables);
            return {};
        }
        std::optional<sound::Sound>& sound = run.resources->sound;
        if (sound) {
            // Has to come before the ranking prompt, whose own sounds would otherwise be stopped
            // as well.
            sound->system().stop_all();
            sound->flush();
        }
        run.world_view = world_view::still;
        // An ending that no tally led to (the play command's) waits for the ranking as one would.
        if (run.post_run && !std::holds_alternative<front::post_run_state::TallyDone>(run.post_run->state())) {
            const front::PostRunView v = post_run_view(*run.drive, 2);
            std::int32_t total = 0;
            for (const std::int32_t part : v.rating) total = wrapping_add(total, part);
            run.post_run->await_ranking({v.route, v.route_class, total, v.result_value, true});
        }
        front::SoundCodes sounds;
        run.offer_ranking_prompt(true, sounds);
        run.play_ui_sounds(sounds);
        return {};
    }
    // A failed jump or scene swap ends the ending with its error.
    if (auto done = tick.proper(); !done) return done;
    run.ending = std::move(state);
    run.ending_tables = std::move(tables);
    return {};
}

}  // namespace vantrel::play
