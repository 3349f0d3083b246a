/*
 * Drives a two-level menu: first a list of lines, then the stages of the chosen line, ending in a
 * RouteStart or a Back. Each call to RouteSelect::step handles one thing, in fixed priority: a
 * running confirm delay, cursor travel, then the buttons, and redraws the screen unless the call
 * changes level or ends the menu. RouteSelectState holds the level, selection, cursor, scroll and
 * timer between ticks. Rows are drawn from placement tables into sprite slots, a fixed number of
 * slots apart, so a slot number follows from its part and its row.
 */
#include "vantrel/front/route_select.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdlib>

#include "vantrel/base/numeric.hpp"
#include "vantrel/english/locale/name_frame.hpp"

namespace vantrel::front {

namespace {

using Rect = std::array<std::uint8_t, 4>;

constexpr std::size_t kLastSlot = 206;
constexpr std::int32_t kRowTop = 134;
// The distance between the slots of one row and the same parts of the next. A row's parts and
// their extra slots must fit within it, or neighbouring rows overwrite each other.
constexpr std::int32_t kSlotsPerRow = 20;
constexpr std::uint8_t kHeaderLayer = 1;
constexpr std::uint8_t kHeaderPalette = 24;
constexpr std::uint8_t kLegendPalette = 4;
constexpr std::size_t kClearMarks = 826;
constexpr std::uint32_t kVariantStage = 20;
constexpr std::uint32_t kVariantRoute = 10;

// Frame parts of a line row, in the order of its four frame rows.
constexpr std::array<std::int16_t, 4> kLineFrames{779, 776, 778, 777};
// The rank badge by difficulty 0 … 5.
constexpr std::array<std::int16_t, 6> kRankBadges{788, 788, 789, 789, 790, 791};
constexpr std::int16_t kStageArrow = 780;
constexpr std::int16_t kStageTo = 781;
constexpr std::int16_t kDifficultyWord = 783;
constexpr std::int16_t kStar = 782;
constexpr std::int16_t kClearBadge = 1355;
constexpr std::int16_t kReplayMark = 1291;
// The order is column, row, columns, rows, the same as put_cell uses.
constexpr Rect kReplayMarkRect{6, 0, 6, 2};

// Coordinates are summed in 64 bits and reduced modulo 65536 here: -1 stays -1, while 40000
// becomes -25536.
std::int16_t wrap16(std::int64_t v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }

// The screens' slot write, the slot no longer kept.
void put_slot(sprites::SpriteLayer& layer, std::size_t n, std::int16_t sprite, Rect rect, std::int16_t x,
              std::int16_t y, std::uint8_t palette, std::uint8_t layer_index) {
    set_slot(layer, n, sprite, rect, x, y, palette, layer_index);
    layer.slots.at(n).keep = false;
}

void put_cell(sprites::SpriteLayer& layer, std::size_t n, const SpriteCell& c, std::int16_t x, std::int16_t y,
              std::uint8_t palette, std::uint8_t layer_index) {
    put_slot(layer, n, c.sprite, {c.col, c.row, c.cols, c.rows}, x, y, palette, layer_index);
}

// Replaces the entire slot, position and palette included, so showing it again needs a full write
// such as put_slot makes.
void route_select_hide(sprites::SpriteLayer& layer, std::size_t n) { layer.slots.at(n) = kHiddenSlot; }

// The slot a row part goes into: its own plus 20 a row; none for a negative slot, which a
// placement row never draws, or one past the layer's screen slots.
std::optional<std::size_t> part_slot(const PlacementRow& part, std::size_t row, std::int64_t extra = 0) {
    if (part.slot < 0) return std::nullopt;
    // A part with slot 7 and extra 2 in row 3 goes to 7 + 2 + 60 = 69. The sum is made in 64 bits,
    // so a large row cannot wrap round into a valid slot.
    const std::int64_t n = std::int64_t{part.slot} + extra + kSlotsPerRow * static_cast<std::int64_t>(row);
    if (n > static_cast<std::int64_t>(kLastSlot)) return std::nullopt;
    return static_cast<std::size_t>(n);
}

struct RowBase {
    std::int64_t x = 0, y = 0;
};

// Rows move with scroll, which is zero or negative at rest, while the cursor frame is drawn at
// cursor + kRowTop. The two line up exactly when cursor equals selected * kMenuRowPitch + scroll,
// the condition step travels towards.
RowBase row_base(const RouteSelectState& state, std::size_t k) {
    return {state.x, std::int64_t{state.scroll} + kRowTop + kMenuRowPitch * static_cast<std::int64_t>(k)};
}

// One part of a row panel: the part's palette and layer unless given, rect 0 unless given.
void draw_part(sprites::SpriteLayer& layer, const PlacementRow& part, std::size_t k, RowBase base,
               std::int16_t sprite, std::optional<std::uint8_t> palette = std::nullopt, Rect rect = {},
               std::int64_t extra_slot = 0, std::int64_t dx = 0, std::int64_t dy = 0) {
    // extra_slot lets one placement row serve several sprites, as the difficulty stars do; dx and
    // dy then shift each of them from the part's own position.
    const auto n = part_slot(part, k, extra_slot);
    if (!n) return;
    put_slot(layer, *n, sprite, rect, wrap16(base.x + part.x + dx), wrap16(base.y + part.y + dy),
             palette ? *palette : static_cast<std::uint8_t>(part.palette), static_cast<std::uint8_t>(part.layer));
}

void draw_line_row(const FrontTables& tables, const RouteSelectState& state, std::size_t k,
                   sprites::SpriteLayer& layer) {
    assert(k < 5 && k < tables.group_sprites.size());
    const RowBase base = row_base(state, k);
    // Entry 0 is the line's name and the later entries are its pictures, hence the i + 1 below. An
    // entry of -1 leaves its slot unwritten, which works because step hides all slots when the
    // level changes.
    const auto& sprites = tables.group_sprites.at(k);
    for (std::size_t i = 0; i < kLineFrames.size(); ++i)
        draw_part(layer, tables.group_frame_rows[i], k, base, kLineFrames[i]);
    draw_part(layer, tables.group_name_row, k, base, sprites[0], kLegendPalette);
    for (std::size_t i = 0; i < tables.group_picture_rows.size(); ++i) {
        const std::int16_t id = sprites[i + 1];
        if (id == -1) continue;
        draw_part(layer, tables.group_picture_rows[i], k, base, id, palette_by_class(id));
    }
}

bool has_kept_replay(const Save& save, std::uint64_t stage) {
    return save.replays.kept_difficulty(static_cast<std::int32_t>(stage)).has_value();
}

void draw_stage_row(const FrontTables& tables, const RouteSelectState& state, std::size_t k, bool replay_toggle,
                    const Save& save, sprites::SpriteLayer& layer) {
    // k is the position in the list and fixes the slots and height, while s is the stage number
    // and selects the data. They differ in general, so neither can stand in for the other.
    const std::uint64_t s = state.stages.at(k);
    const SelectStage& stage = tables.select_stages.at(s);
    const auto& parts = tables.stage_panel_rows;
    const RowBase base = row_base(state, k);
    const auto n = static_cast<std::int64_t>(stage.difficulty);

    draw_part(layer, parts[0], k, base, stage.thumb, palette_by_class(stage.thumb));
    draw_part(layer, parts[1], k, base, stage.caption);
    draw_part(layer, parts[2], k, base, kStageArrow);
    draw_part(layer, parts[3], k, base, stage.from);
    // Stages 17 and 18 carry their own connecting art, drawn a little up and to the left.
    if (s == 17 || s == 18) draw_part(layer, parts[4], k, base, s == 17 ? 1353 : 1352, std::nullopt, {}, 0, -6, -4);
    else draw_part(layer, parts[4], k, base, kStageTo);
    draw_part(layer, parts[5], k, base, stage.to);
    draw_part(layer, parts[6], k, base, stage.train_type);
    draw_part(layer, parts[7], k, base, kDifficultyWord);
    // Each star takes the next slot and sits 16 further right: difficulty 3 fills three slots at
    // offsets 0, 16 and 32. Values above 5 draw five stars and use the last badge.
    for (std::int64_t i = 0; i < std::min<std::int64_t>(n, 5); ++i)
        draw_part(layer, parts[8], k, base, kStar, std::nullopt, {}, i, 16 * i);
    draw_part(layer, parts[13], k, base, kRankBadges[static_cast<std::size_t>(std::clamp<std::int64_t>(n, 0, 5))]);

    // The test bounds the read from the save image to the 21 mark bytes; routes from 21 up get no
    // badge. A mark of 0 draws none either.
    if (stage.route < 21) {
        const std::uint8_t mark = save.image[kClearMarks + stage.route];
        if (mark != 0) {
            // The badge art holds the three grades as rows 0, 2 and 4, the best first.
            const auto row = static_cast<std::uint8_t>(6 ^ (2 * std::min<std::uint8_t>(mark, 3)));
            // Mark 1 gives row 6 ^ 2 = 4, mark 2 gives 6 ^ 4 = 2, and mark 3 gives 6 ^ 6 = 0.
            // Larger marks are treated as 3.
            draw_part(layer, parts[14], k, base, kClearBadge, std::nullopt, {0, row, 2, 2});
        }
    }

    const bool kept = replay_toggle && has_kept_replay(save, s);
    const PlacementRow& mark_part = parts[15];
    // An x of -1 means the tables have no place for the replay mark, and a text frame is drawn
    // instead if the state carries a text. With a place, the slot must be hidden explicitly,
    // because the toggle can be switched off while the list stays on screen.
    if (mark_part.x != -1) {
        if (kept) {
            draw_part(layer, mark_part, k, base, kReplayMark, std::nullopt, kReplayMarkRect);
        } else if (const auto slot = part_slot(mark_part, k)) {
            route_select_hide(layer, *slot);
        }
    } else if (kept && state.replay_mark) {
        locale::draw_name_frame(layer, static_cast<std::uint8_t>(parts[0].layer), static_cast<float>(base.x + 40),
                                static_cast<float>(base.y + 40), *state.replay_mark);
    }
}

void draw_cursor(const RouteSelectState& state, std::int32_t blink, sprites::SpriteLayer& layer) {
    // During the confirm delay blink is the remaining time, and the cursor disappears for
    // remainders 4 and 5, two ticks in six. Outside the delay blink is 0 and the cursor stays
    // visible.
    if (blink % 6 > 3) {
        for (std::size_t n : {144, 145, 146}) route_select_hide(layer, n);
        return;
    }
    const std::int64_t x = state.x, c = state.cursor;
    put_slot(layer, 146, 1284, {}, wrap16(x), wrap16(c + kRowTop), kHeaderPalette, kHeaderLayer);
    // Slot 144 appears only when a row follows and slot 145 only when one precedes. An empty list
    // has count 0, so both are hidden.
    if (state.selected < state.count - 1)
        put_slot(layer, 144, 1285, {}, wrap16(x + 240), wrap16(c + 239), kHeaderPalette, kHeaderLayer);
    else
        route_select_hide(layer, 144);
    if (state.selected > 0)
        put_slot(layer, 145, 1286, {}, wrap16(x + 240), wrap16(c + 110), kHeaderPalette, kHeaderLayer);
    else
        route_select_hide(layer, 145);
}

// The cursor frame and the list settled on `selected`, as the title starts.
void settle_on(RouteSelectState& state) {
    // Splits the row's distance from the top between cursor and scroll. Since cursor - scroll
    // equals that distance, the next step finds nothing left to travel.
    const std::int32_t at = kMenuRowPitch * state.selected;
    state.cursor = std::min(at, kMenuCursorBottom);
    state.scroll = -std::max(0, at - kMenuCursorBottom);
}

// One tick of travel towards the rest position: the cursor glides (half the distance a tick)
// or, with the levers, jumps; it stays within its window and the list scrolls beyond.
void travel(RouteSelectState& state, std::int32_t d, bool lever) {
    const std::int32_t distance = std::abs(d);
    // Halving rounds up so that a distance of 1 still finishes: 7 is covered as 4, 2 and 1 over
    // three ticks. Each pass of the loop moves either the cursor or the list by one, and both
    // bring the distance one closer to zero.
    const std::int32_t steps = lever ? distance : (distance + 1) / 2;
    for (std::int32_t i = 0; i < steps; ++i) {
        if (d > 0) {
            if (state.cursor < kMenuCursorBottom) ++state.cursor;
            else --state.scroll;
        } else {
            if (state.cursor > 0) --state.cursor;
            else ++state.scroll;
        }
    }
}

// With unique set, only the first occurrence of a stage is kept and the order is preserved: 3, 5,
// 3 becomes 3, 5.
std::vector<std::uint64_t> stages_of(const std::vector<std::uint8_t>& group, bool unique) {
    std::vector<std::uint64_t> out;
    for (std::uint8_t s : group) {
        if (unique && std::find(out.begin(), out.end(), s) != out.end()) continue;
        out.push_back(s);
    }
    return out;
}

void draw_screen(const RouteSelectState& state, const MenuContext& context, const FrontTables& tables,
                 bool replay_toggle, const Save& save, std::int32_t blink, sprites::SpriteLayer& layer) {
    RouteSelect::draw_header(state.at_stages, tables, context, layer);
    for (std::int32_t k = 0; k < state.count; ++k) {
        if (state.at_stages)
            draw_stage_row(tables, state, static_cast<std::size_t>(k), replay_toggle, save, layer);
        else
            draw_line_row(tables, state, static_cast<std::size_t>(k), layer);
    }
    draw_cursor(state, blink, layer);
}

}  // namespace

// Negative ids fail the range test and get 9, like other ids not listed.
std::uint8_t palette_by_class(std::int16_t sprite) {
    if ((sprite >= 0 && sprite <= 8) || sprite == 103 || sprite == 104 || sprite == 388) return 10;
    if (sprite == 105) return 4;
    return 9;
}

RouteSelectState RouteSelectState::create(std::uint16_t x, bool unique_routes, std::int32_t group_count,
                                          SoundCodes& sounds) {
    RouteSelectState s;
    // count belongs to the level on screen and changes with it; group_count keeps the number of
    // lines, so that going back can restore it.
    s.count = group_count;
    s.group_count = group_count;
    s.x = x;
    s.unique_routes = unique_routes;
    sounds.push_back(route_sound::music);
    return s;
}

// The text is used only with tables whose replay mark part has an x of -1; elsewhere the sprite is
// drawn.
RouteSelectState RouteSelectState::with_replay_mark(RouteSelectState state, std::string text) {
    state.replay_mark = std::move(text);
    return state;
}

RouteSelectOutcome RouteSelect::step(RouteSelectState& state, const MenuInput& input, const MenuContext& context,
                                     const FrontTables& tables, bool& replay_toggle, const Save& save,
                                     sprites::SpriteLayer& layer, SoundCodes& sounds) {
    std::int32_t blink = 0;
    if (state.timer != 0) {
        // No input is looked at while the timer runs, so a confirmed choice cannot be moved or
        // cancelled. The choice takes effect on the tick that brings the timer to 0.
        --state.timer;
        if (state.timer == 0) {
            hide_all_slots(layer);
            sounds.push_back(route_sound::confirm_release);
            if (state.at_stages) {
                assert(state.selected >= 0 && static_cast<std::size_t>(state.selected) < state.stages.size());
                const std::uint64_t s = state.stages.at(static_cast<std::size_t>(state.selected));
                RouteStart start;
                start.group = state.group;
                start.stage = s;
                start.variant = s == kVariantStage;
                // Stage 20 starts as the variant with the fixed route 10, and the route in its
                // table entry is not used.
                start.route = start.variant ? kVariantRoute : tables.select_stages.at(s).route;
                if (replay_toggle) start.replay = save.replays.kept_difficulty(static_cast<std::int32_t>(s));
                // The toggle is written back from the result, so it stays on only if a kept replay
                // was really found for this stage.
                replay_toggle = start.replay.has_value();
                return start;
            }
            assert(state.selected >= 0 && state.selected < 5);
            // The line is remembered because selected is about to be reused for the stage list;
            // back restores the selection from it.
            state.group = static_cast<std::uint64_t>(state.selected);
            state.at_stages = true;
            state.stages = stages_of(tables.groups.at(state.group), state.unique_routes);
            state.count = static_cast<std::int32_t>(state.stages.size());
            // With all three at zero there is no distance to travel. Nothing is drawn on this
            // tick, so the stage list first appears on the next step.
            state.selected = state.cursor = state.scroll = 0;
            return route_select::Stay{};
        }
        blink = state.timer;
    } else if (const std::int32_t d = state.selected * kMenuRowPitch + state.scroll - state.cursor; d != 0) {
        // d is the signed distance between the cursor frame and the selected row. Buttons are
        // ignored until it reaches zero; with a lever the whole distance is covered in this tick.
        travel(state, d, context.lever != 0);
    } else if (input.confirm) {
        // A line without services has nothing to confirm: the empty stage level only goes back.
        if (!state.at_stages || state.count > 0) {
            sounds.push_back(route_sound::confirm);
            state.timer = kConfirmDelay;
        }
    } else if (input.back) {
        sounds.push_back(sound_code::back);
        hide_all_slots(layer);
        if (!state.at_stages) return route_select::Back{};
        state.at_stages = false;
        state.stages.clear();
        // The selection has to be restored before settle_on, which derives cursor and scroll from
        // it. The line list then returns already at rest on the line that was open.
        state.selected = static_cast<std::int32_t>(state.group);
        state.count = state.group_count;
        settle_on(state);
        return route_select::Stay{};
    } else if (input.button14) {
        // On the line level the button has no effect, but it still takes precedence over cursor
        // movement for that tick.
        if (state.at_stages) replay_toggle = !replay_toggle;
    } else {
        // Only the selection moves here. The frame is drawn at its old place now and starts to
        // follow on the next step, when d is no longer zero.
        move_cursor(state.selected, input, state.count - 1, sounds);
    }
    draw_screen(state, context, tables, replay_toggle, save, blink, layer);
    return route_select::Stay{};
}

// Depends only on its arguments and not on RouteSelectState. Horizontal positions are relative to
// the tables' origin_x.
void RouteSelect::draw_header(bool at_stages, const FrontTables& tables, const MenuContext& context,
                              sprites::SpriteLayer& layer) {
    const std::int64_t hx = tables.origin_x;
    const auto at = [hx](std::int64_t dx) { return wrap16(hx + dx); };
    put_slot(layer, 143, 1301, {}, at(0), 0, kHeaderPalette, kHeaderLayer);
    put_cell(layer, 135, tables.route_header_cells[at_stages ? 1 : 0], at(96), 32, kHeaderPalette, kHeaderLayer);

    const std::uint8_t style = context.guide_style;
    const bool dc = tables.is_dreamcast;
    // These are indices into route_legend for slots 136, 140 and 142. Style 1 on PC data and style
    // 2 on Dreamcast data both use 1, 4, 6; style 2 on PC data uses 2, 4, 6; the other
    // combinations keep 0, 3, 5.
    std::array<std::size_t, 3> cells{0, 3, 5};
    if ((style == 1 && !dc) || (style == 2 && dc)) cells = {1, 4, 6};
    else if (style == 2) cells = {2, 4, 6};
    // On PC data the stage level makes room above the pair for the replay toggle's key.
    const std::int16_t e = at_stages && !dc ? 16 : 0;
    const auto& legend = tables.route_legend;
    put_cell(layer, 136, legend[cells[0]], at(384), 32, kHeaderPalette, kHeaderLayer);
    // With e at 16 the pair moves from heights 32 and 64 to 48 and 80; the captions in slots 139
    // and 141 add the same e to stay level with it.
    put_cell(layer, 140, legend[cells[1]], at(592), static_cast<std::int16_t>(32 + e), kHeaderPalette, kHeaderLayer);
    put_cell(layer, 142, legend[cells[2]], at(592), static_cast<std::int16_t>(64 + e), kHeaderPalette, kHeaderLayer);
    put_slot(layer, 138, 1282, {}, at(448), 32, kHeaderPalette, kHeaderLayer);
    put_cell(layer, 137, legend[7], at(384), 80, kLegendPalette, kHeaderLayer);
    put_cell(layer, 139, legend[8], at(480), static_cast<std::int16_t>(32 + e), kLegendPalette, kHeaderLayer);
    put_cell(layer, 141, legend[9], at(480), static_cast<std::int16_t>(64 + e), kLegendPalette, kHeaderLayer);
    if (style == 3) {
        // Each label repeats the slot and cell chosen above, so a change to either has to be made
        // in both places.
        const GuideLabel labels[] = {{136, legend[cells[0]], kPadUpDown},
                                     {140, legend[cells[1]], kGlyphB},
                                     {142, legend[cells[2]], kGlyphA}};
        draw_guide_labels(layer, tables, kHeaderLayer, labels);
    }

    // Both toggle slots are hidden explicitly, so the header is right even if an earlier call at
    // the stage level filled them.
    if (!at_stages || dc) {
        route_select_hide(layer, 156);
        route_select_hide(layer, 157);
        return;
    }
    // These two cells go on layer 0, unlike the rest of the header, which uses kHeaderLayer.
    put_cell(layer, 156, tables.legend_extra[0], at(480), 16, kLegendPalette, 0);
    put_cell(layer, 157, tables.legend_extra[1], at(592), 16, kHeaderPalette, 0);
    if (style == 3) {
        constexpr std::uint32_t kGlyphY = 5;
        const GuideLabel toggle[] = {{157, tables.legend_extra[1], kGlyphY}};
        draw_guide_labels(layer, tables, kHeaderLayer, toggle);
    }
}

}  // namespace vantrel::front
