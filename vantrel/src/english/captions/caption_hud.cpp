/*
 * Shows station captions, banners and landmark plates for a limited time, in English where a text
 * is found and otherwise with the game's own art. Each show method places its slots and stores a
 * line that replaces the one of its sort; the tick then waits out the line's delay, rewrites its
 * slots, pushes its English and drops it when its time is up. The approach stepper calls the show
 * methods in a fixed order as the station nears. Lines outlast their delay only while the shared
 * active flag is set, which each stored line sets again.
 */
#include <algorithm>
#include <cstdint>
#include <limits>

#include "vantrel/base/numeric.hpp"
#include "vantrel/english/captions/captions.hpp"
#include "vantrel/english/slots/slot_writes.hpp"

namespace vantrel::captions {
namespace {

// Indices into lines; each sort has one place, so a new line replaces the old one.
constexpr std::size_t caption_line = 0, banner_line = 1, landmark_line = 2;

// Saturates instead of wrapping when a 64-bit sum leaves the 32-bit range.
std::int32_t clamp_i32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                               std::numeric_limits<std::int32_t>::max()));
}

// The text borrows the anchor of the line's first slot, and the layer's own is put back so that
// later pushes are not moved. line.english must be set; the caller tests it.
void push_line(sprites::SpriteLayer& layer, const CaptionLine& line, std::size_t first_slot) {
    const sprites::Anchor saved = layer.anchor;
    layer.anchor = layer.anchors[first_slot];
    if (line.backdrop)
        layer.push_widget(3, line.backdrop_box,
                          sprites::WidgetKind{sprites::WidgetKind::Fill{line.backdrop_palette, line.backdrop_colour}});
    layer.push_text(3, line.english->box, line.english->text, line.english->style);
    layer.anchor = saved;
}

}  // namespace

// Returns whether the line lives on. While the delay runs it touches nothing and returns true,
// even for a line that is already ending. The end is tested after drawing, so the last tick still
// pushes the text.
bool CaptionLine::tick(sprites::SpriteLayer& layer, std::span<const std::size_t> slots, bool hide, bool alive,
                       float progress) {
    if (delay > 0) {
        --delay;
        return true;
    }
    for (std::size_t i = 0; i < slots.size() && i < sprites.size(); ++i) {
        sprites::Slot& s = layer.slots.at(slots[i]);
        // Written on each tick, so a change of hide takes effect at once while the line's time
        // runs on.
        s.tbl = hide ? std::int16_t{-1} : sprites[i];
        s.rect = {};
        s.keep = true;
    }
    if (!hide && english && !slots.empty()) push_line(layer, *this, slots[0]);
    switch (mode) {
    case Mode::Countdown: {
        // The value before the decrement decides: a start of 2 gives true for 2, 1 and 0 and false
        // at -1. The guard keeps the decrement from overflowing.
        const std::int32_t before = start;
        if (start > std::numeric_limits<std::int32_t>::min()) --start;
        return alive && before >= 0;
    }
    case Mode::Progress:
        // Measures progress, not ticks: with start 1200 and length 255 the line ends once progress
        // reaches 1455.
        return alive && static_cast<float>(length) > progress - static_cast<float>(start);
    case Mode::Ending:
        break;
    }
    return false;
}

// Only bits 0 and 2 of kind_bits choose the wording. A caption_pos.x of 0 or more is an absolute
// place; a negative one centres the caption and makes caption_pos.y an offset from the base. An
// unknown position leaves the present caption alone.
void CaptionHud::show_caption(sprites::SpriteLayer& layer, std::size_t position, std::uint32_t kind_bits,
                              std::int32_t length, float progress) {
    if (position >= stations.size()) return;
    for (std::size_t s : caption_slots) slots::clear_art(layer, s);
    const std::uint32_t kind = kind_bits & 5;
    const CaptionStation& st = stations[position];
    std::int32_t x = 0, y = 0;
    if (caption_pos.x >= 0) {
        x = caption_pos.x;
        y = caption_pos.y;
    } else {
        // The sum of unsigned widths is never negative, so the halving truncates as the
        // source game's signed division does.
        const std::int32_t total = static_cast<std::int32_t>(word_width(kind) + st.name_width + 32);
        // With a word of 64 and a name of 96, total is 192 and x is base.x + 224, so the row runs
        // to base.x + 416, evenly about base.x + 320.
        x = base.x + 320 - total / 2;
        y = caption_pos.y + base.y + 24;
    }
    // The slots are placed even when English will be shown, since push_line takes its anchor from
    // the first one.
    slots::place_slot(layer, caption_slots[0], x, y, caption_palette);
    slots::place_slot(layer, caption_slots[1], x + st.name_width, y, caption_palette);
    slots::place_slot(layer, caption_slots[2], x + st.name_width + 32, y, caption_palette);

    CaptionLine line;
    if (captions) {
        const bool centred = caption_pos.x < 0;
        // Off centre, the box leaves the same margin on both sides: x = 40 gives a width of 560.
        const std::array<float, 4> box = centred ? std::array<float, 4>{0.0f, static_cast<float>(y), 640.0f, 0.0f}
                                                 : std::array<float, 4>{static_cast<float>(x), static_cast<float>(y),
                                                                        static_cast<float>(640 - 2 * x), 0.0f};
        line.english = captions->format(position, kind, 0, box, centred);
    }
    if (!line.english)
        line.sprites = {static_cast<std::int16_t>(st.caption_name), static_cast<std::int16_t>(caption_station),
                        static_cast<std::int16_t>(caption_words[kind])};
    line.mode = CaptionLine::Mode::Progress;
    // The start is stored as a whole number, saturated if progress is out of range.
    line.start = saturate_cast<std::int32_t>(progress);
    line.length = length;
    line.delay = 6;
    lines[caption_line] = std::move(line);
    active = true;
}

// The low four bits of kind_bits choose the wording and bit 16 the lifetime: with it, length is a
// stretch of progress; without it, a count of ticks.
void CaptionHud::show_banner(sprites::SpriteLayer& layer, std::size_t position, std::uint32_t kind_bits,
                             std::int32_t length, std::int32_t y_offset, float progress) {
    if (position >= stations.size()) return;
    for (std::size_t s : banner_slots) slots::reset_slot(layer, s);
    const std::uint32_t kind = kind_bits & 15;
    const CaptionStation& st = stations[position];
    // The restrict banner has no gap after the name.
    const std::int32_t total =
        static_cast<std::int32_t>(word_width(kind) + (kind == 3 ? 0 : 32) + std::uint32_t{st.name_width});
    const std::int32_t x = base.x + 320 - total / 2;
    // Summed in 64 bits because y_offset comes from the caller and could overflow the sum.
    const std::int32_t y = clamp_i32(std::int64_t{base.y} + y_offset + 40);
    slots::place_slot(layer, banner_slots[0], x, y, caption_palette);
    if (kind == 6) {
        slots::place_slot(layer, banner_slots[2], x + st.name_width, y, caption_palette);
    } else {
        slots::place_slot(layer, banner_slots[1], x + st.name_width, y, caption_palette);
        slots::place_slot(layer, banner_slots[2], x + st.name_width + 32, y, caption_palette);
    }

    CaptionLine line;
    if (captions)
        line.english = captions->format(position, kind, 1,
                                        {static_cast<float>(base.x + 40), static_cast<float>(y), 560.0f, 0.0f}, true);
    // kind can reach 15, beyond the table of words, so a kind without an entry gets -1.
    if (!line.english)
        line.sprites = {static_cast<std::int16_t>(st.banner_name), static_cast<std::int16_t>(banner_station),
                        kind < caption_kinds ? static_cast<std::int16_t>(banner_words[kind]) : std::int16_t{-1}};
    if (kind_bits & 16) {
        line.mode = CaptionLine::Mode::Progress;
        line.start = saturate_cast<std::int32_t>(progress);
        line.length = length;
    } else {
        line.mode = CaptionLine::Mode::Countdown;
        line.start = length;
    }
    line.delay = 6;
    lines[banner_line] = std::move(line);
    active = true;
}

// A negative aspect counts as 0. Bit 16 makes the banner last for 10 units of progress, and the
// offset of 184 puts it at base.y + 224.
void CaptionHud::show_departure(sprites::SpriteLayer& layer, std::size_t position, std::int32_t aspect,
                                float progress) {
    const std::uint32_t kind = aspect > 0 ? static_cast<std::uint32_t>(aspect) : 0;
    show_banner(layer, position, kind | 16, 10, 184, progress);
}

// A negative index ends the present landmark through the next ticks instead of clearing its slots
// here; an index past the table changes nothing.
void CaptionHud::show_landmark(sprites::SpriteLayer& layer, std::int32_t index, std::int32_t length,
                               float progress) {
    if (index < 0) {
        if (lines[landmark_line]) lines[landmark_line]->mode = CaptionLine::Mode::Ending;
        return;
    }
    if (static_cast<std::size_t>(index) >= landmarks.size()) return;
    const LandmarkRecord& record = landmarks[static_cast<std::size_t>(index)];
    slots::clear_art(layer, landmark_slot);
    slots::reset_slot(layer, landmark_spare_slot);
    const std::int32_t x = base.x + 320 - std::int32_t{record.width} / 2;
    const std::int32_t y = base.y + 248;
    slots::place_slot(layer, landmark_slot, x, y, caption_palette);

    CaptionLine line;
    if (landmark_lines)
        if (auto found = landmark_lines->find(record.sprite); found != landmark_lines->end()) {
            const LandmarkLine& l = found->second;
            // Small print shrinks at higher canvas multiples, where it stays sharp.
            const float k = std::max(8.0f / static_cast<float>(layer.multiple()), 6.5f);
            const float line_height = k + 4.5f;
            const float left = static_cast<float>(x + l.left);
            const float top = static_cast<float>(y + l.bottom);
            const float cx = left + static_cast<float>(l.width) / 2.0f;
            TextWidget w;
            w.text = l.text;
            // The box reaches 150 pixels to each side of the plate's text centre, so English wider
            // than the original stays centred: left 200 and width 80 give 90 to 390.
            w.box = {cx - 150.0f, top, 300.0f, line_height};
            w.style.size = k;
            w.style.palette = caption_palette;
            w.style.colour = l.style.ink;
            // A backdrop rules out the outline; the branch below gives such a style a backing
            // instead.
            if (l.style.has_second && !l.style.has_backdrop) {
                w.style.outline = 1;
                w.style.outline_palette = caption_palette;
                w.style.outline_colour = l.style.second;
            }
            if (l.style.has_backdrop) {
                w.style.backing = 1;
                w.style.backing_palette = caption_palette;
                w.style.backing_colour = l.style.backdrop;
                // The strip continues the plate's own background under the English.
                line.backdrop = true;
                line.backdrop_box = {left, top, static_cast<float>(l.width), line_height};
                line.backdrop_palette = caption_palette;
                line.backdrop_colour = l.style.backdrop;
            }
            w.style.align = 1;
            line.english = std::move(w);
        }
    line.mode = CaptionLine::Mode::Progress;
    line.start = saturate_cast<std::int32_t>(progress);
    line.length = length;
    line.delay = 6;
    // The kanji plate stays above the English line.
    line.sprites = {static_cast<std::int16_t>(record.sprite), -1, -1};
    lines[landmark_line] = std::move(line);
    active = true;
}

// Moves on by at most one stage per call, and only with a next station. After stage 4 the guard
// returns at once until approach is set lower again. in.stop turns the wording from kind 4 to kind
// 5, and bit 16 in kind_bits ties the banner to progress.
void CaptionHud::step_approach(sprites::SpriteLayer& layer, const ApproachInput& in) {
    if (!in.next_station || approach > 3) return;
    const std::uint32_t kind_bits = (in.stop ? 1u : 0u) | 20u;
    // Widened to 64 bits so that the sums with mark below cannot overflow.
    const std::int64_t mark = in.mark;
    switch (approach) {
    case 0:
        if (in.lead >= 50.0f) {
            // The length lets the caption run out about when the banner is due: with dist 900 and
            // mark 100 it is 650, and 900 - 650 = 250 is the mark + 150 that stage 1 waits for.
            show_caption(layer, *in.next_station, kind_bits, clamp_i32(std::int64_t{in.dist} - mark - 150),
                         in.progress);
            approach = 1;
        }
        break;
    case 1:
        if (in.dist <= mark + 150) {
            show_banner(layer, *in.next_station, kind_bits, 100, 176, in.progress);
            approach = 2;
        }
        break;
    case 2:
        if (in.pos <= static_cast<float>(mark + 50)) {
            // Replaces the first caption if that is still up.
            show_caption(layer, *in.next_station, kind_bits, 255, in.progress);
            approach = 3;
        }
        break;
    case 3:
        if (in.pos <= static_cast<float>(mark - 10)) approach = 4;
        break;
    }
}

void CaptionHud::tick(sprites::SpriteLayer& layer, bool hide, float progress) {
    const bool alive = active;
    for (std::size_t n : {caption_line, banner_line}) {
        const auto& slots_of = n == caption_line ? caption_slots : banner_slots;
        // A finished line has its slots reset before it is dropped, or its last art would stay in
        // them.
        if (lines[n] && !lines[n]->tick(layer, slots_of, hide, alive, progress)) {
            for (std::size_t s : slots_of) slots::reset_slot(layer, s);
            lines[n].reset();
        }
    }
    if (auto& line = lines[landmark_line]) {
        // Read before the tick, which lowers the delay: on the tick that takes it from 1 to 0
        // nothing is drawn yet, so the spare slot must be left alone too.
        const bool drawn = line->delay <= 0;
        const std::array<std::size_t, 1> slot{landmark_slot};
        if (!line->tick(layer, slot, hide, alive, progress)) {
            slots::reset_slot(layer, landmark_slot);
            slots::reset_slot(layer, landmark_spare_slot);
            line.reset();
        } else if (hide && drawn) {
            layer.slots[landmark_spare_slot].tbl = -1;
        }
    }
}

// Both steps count: a show call before the next tick sets active again, and only the Ending mode
// then still removes the older lines.
void CaptionHud::expire_all() {
    active = false;
    for (auto& line : lines)
        if (line) line->mode = CaptionLine::Mode::Ending;
}

}  // namespace vantrel::captions
