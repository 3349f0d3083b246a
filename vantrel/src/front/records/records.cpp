/*
 * Runs the display of the ranking tables, one ranked stage after another, by writing sprites into
 * numbered slots of a layer. create finds the first ranked stage and lays out the fixed parts, and
 * step is then called once a tick until it returns true. Two counters carry the animation: slide
 * moves the titles in, and reveal uncovers the cells and also decides when the next stage is due.
 * An interactive screen waits for confirm once a table is complete, while a non-interactive one
 * runs on by itself.
 */
#include "vantrel/front/records.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace vantrel::front {

namespace {

constexpr std::uint8_t kRecordsPalette = 4;
constexpr std::uint8_t kRecordsLayer = 3;
// The slot ranges must not overlap: 80 cells take 13 to 92, the ten row marks 93 to 102, the
// titles 103 and 104, and the fixed parts 108 to 113.
constexpr std::size_t kFirstCell = 13;
constexpr std::size_t kFirstMark = 93;
constexpr std::size_t kTitleA = 103;
constexpr std::size_t kTitleB = 104;
constexpr std::size_t kHintSlot = 135;
// The slide uses the values 0 to 32. At 32 the titles reach their rest positions: 8 * 32 - 176 =
// 80 for the first and 576 - 8 * 32 = 320 for the second.
constexpr std::int32_t kSlideTicks = 33;
constexpr std::int16_t kFirstMarkSprite = 712;
constexpr std::uint16_t kLargestScore = 9999;
// Slots 108 … 113 and their sprites: the fixed parts of the table display.
constexpr std::array<std::int16_t, 6> kFixedParts{1043, 1045, 1046, 1047, 1048, 1044};

std::int16_t row_y(std::size_t r) { return static_cast<std::int16_t>(92 + 32 * r); }

// Changes only the image and its rect; position, palette and layer stay as an earlier call left
// them, so the slot must have been placed separately.
void records_show(sprites::SpriteLayer& layer, std::size_t n, std::int16_t sprite) {
    sprites::Slot& s = layer.slots.at(n);
    s.tbl = sprite;
    s.rect = {};
}

void place(sprites::SpriteLayer& layer, std::size_t n, std::int16_t x, std::int16_t y) {
    sprites::Slot& s = layer.slots.at(n);
    s.x = x;
    s.y = y;
}

void set_cell(sprites::SpriteLayer& layer, std::size_t n, std::int16_t sprite, std::int16_t x, std::int16_t y) {
    sprites::Slot& s = layer.slots.at(n);
    s.tbl = sprite;
    s.rect = {};
    s.x = x;
    s.y = y;
    s.pal = kRecordsPalette;
    s.layer = kRecordsLayer;
}

// An index outside the glyph table gives -1 instead of reading past its end. Digits are passed as
// their own value, so entries 0 to 9 have to be the digit glyphs.
std::int16_t glyph(const RankingTables& tables, std::uint32_t index) {
    return index < tables.glyphs.size() ? tables.glyphs[index] : std::int16_t{-1};
}

void show_titles(const RankingTables& tables, std::uint64_t stage, sprites::SpriteLayer& layer) {
    records_show(layer, kTitleA, tables.stage_titles.at(stage)[0]);
    records_show(layer, kTitleB, tables.stage_titles.at(stage)[1]);
}

// Stages `first` … `last` in turn; the first ranked one.
std::optional<std::uint64_t> find_ranked(const RankingTables& tables, std::uint64_t first, std::uint64_t last) {
    for (std::uint64_t s = first; s <= last; ++s)
        if (is_ranked_stage(tables, s)) return s;
    return std::nullopt;
}

// Modes 0 and 1 show a ready-made sprite. In mode 2 the slot gets -1, and a text legend built from
// the hint's own strings and colours is put at the same position.
void draw_hint(const RecordsHint& hint, sprites::SpriteLayer& layer) {
    const std::int16_t sprite = hint.mode == 0 ? 1349 : hint.mode == 1 ? 1350 : -1;
    set_cell(layer, kHintSlot, sprite, 128, 432);
    if (hint.mode != 2) return;
    std::vector<TextRun> runs;
    push_button_run(runs, kGlyphA);
    push_plain_run(runs, hint.next);
    push_gap_run(runs, 2.5f);
    push_button_run(runs, kGlyphB);
    push_plain_run(runs, hint.back);
    sprites::WidgetKind::Legend legend;
    legend.style.size = 15.0f;
    legend.style.palette = hint.colour[0];
    legend.style.colour = hint.colour[1];
    legend.items = legend_items(runs);
    layer.push_widget(kRecordsLayer, {128.0f, 432.0f, 384.0f, 32.0f}, sprites::WidgetKind{std::move(legend)});
}

void draw_cells(const RecordsScreen& screen, const RankingTables& tables, const RankingTable& rows,
                sprites::SpriteLayer& layer) {
    for (std::size_t j = 0; j < 80; ++j) {
        const std::size_t r = j / 8, c = j % 8;
        // Cells start two ticks apart and flicker between the two pair sprites for 16 ticks before
        // settling. Cell 10 (row 1, column 2) starts at reveal 20 and shows its letter from 36;
        // the last cell, 79, settles at 174. The subtraction is signed so that cells not yet due
        // come out negative. Those are left untouched, so after a change of stage the previous
        // table stays visible until each cell is overwritten.
        const std::int32_t n = screen.reveal - 2 * static_cast<std::int32_t>(j);
        if (n < 0) continue;
        const std::int16_t x = tables.column_x[c];
        if (n < 16) {
            set_cell(layer, kFirstCell + j, tables.pair[static_cast<std::size_t>(screen.reveal % 2)], x, row_y(r));
            continue;
        }
        const RankingRow& row = rows[r];
        if (c < 4) {
            set_cell(layer, kFirstCell + j, glyph(tables, row.name[c]), x, row_y(r));
            // The row's mark changes together with its fourth letter. Mark 0 shows nothing, mark 1
            // gives sprite 712, mark 2 gives 713, and so on.
            if (c == 3)
                records_show(layer, kFirstMark + r,
                     row.mark == 0 ? std::int16_t{-1} : static_cast<std::int16_t>(kFirstMarkSprite + row.mark - 1));
            continue;
        }
        // A save written elsewhere can hold up to 15 bits; the four digits show at most 9999.
        const std::uint32_t score = std::min(row.score, kLargestScore);
        // Columns 4 to 7 take one decimal digit each, with leading zeros kept: a score of 507
        // shows as 0, 5, 0, 7.
        constexpr std::uint32_t kPlace[] = {1000, 100, 10, 1};
        set_cell(layer, kFirstCell + j, glyph(tables, score / kPlace[c - 4] % 10), x, row_y(r));
    }
}

}  // namespace

std::uint8_t records_hint_mode(std::uint8_t guide_style) {
    if (guide_style == 0) return 0;
    return guide_style == 3 ? 2 : 1;
}

// The size test has to come first, since it guards the array index and also limits the shift
// count. A stage counts as ranked only when both its mask bit is set and its table index is not
// negative.
bool is_ranked_stage(const RankingTables& tables, std::uint64_t stage) {
    return stage < tables.stage_tables.size() && (kRankedStageMask >> stage & 1u) != 0 &&
           tables.stage_tables[stage] >= 0;
}

RecordsScreen RecordsScreen::create(const RankingTables& tables, bool interactive, sprites::SpriteLayer& layer) {
    RecordsScreen screen;
    screen.interactive = interactive;
    const auto first = find_ranked(tables, 0, tables.stage_tables.size() - 1);
    // With no ranked stage the layer is left untouched, and status 2 makes the first step return
    // true.
    if (!first) {
        screen.status = 2;
        return screen;
    }
    screen.stage = *first;
    screen.table = tables.stage_tables[*first];

    // These rows give position, layer and palette but no sprite. They are applied first, so the
    // explicit placements further down win for the slots they share.
    for (const PlacementRow& row : tables.table_placements) {
        if (row.slot < 0 || row.slot > 206) continue;
        sprites::Slot& s = layer.slots.at(static_cast<std::size_t>(row.slot));
        s.x = row.x;
        s.y = row.y;
        s.layer = static_cast<std::uint8_t>(row.layer);
        s.pal = static_cast<std::uint8_t>(row.palette);
    }
    for (std::size_t i = 0; i < kFixedParts.size(); ++i) records_show(layer, 108 + i, kFixedParts[i]);
    place(layer, kTitleA, -240, 0);
    place(layer, kTitleB, 512, 0);
    for (std::size_t r = 0; r < 10; ++r) {
        for (std::size_t c = 0; c < 8; ++c)
            set_cell(layer, kFirstCell + 8 * r + c, glyph(tables, kBlankGlyph), tables.column_x[c], row_y(r));
        // The mark sits 32 to the right of the fourth name letter. Its sprite is not set here;
        // draw_cells does that when the row's fourth letter settles.
        sprites::Slot& mark = layer.slots.at(kFirstMark + r);
        mark.x = static_cast<std::int16_t>(tables.column_x[3] + 32);
        mark.y = row_y(r);
        mark.pal = kRecordsPalette;
        mark.layer = kRecordsLayer;
    }
    show_titles(tables, screen.stage, layer);
    return screen;
}

// Returns true when the screen is to be left. Back does not end it at once: that step only sets
// leaving, and the following one returns true.
bool RecordsScreen::step(const MenuInput& input, const RecordsHint& hint, const RankingTables& tables,
                         std::span<const RankingTable> rankings, sprites::SpriteLayer& layer, SoundCodes& sounds) {
    // Nothing to show: the screen is left as soon as it is stepped.
    if (status == 2) return true;
    if (interactive) {
        if (leaving) return true;
        if (input.confirm) {
            sounds.push_back(sound_code::chosen);
            // The first confirm completes a table still being revealed, and a confirm on a
            // complete table asks for the next stage. Setting slide to its last value makes the
            // code below put the titles at rest within this same step.
            if (reveal >= kRevealComplete) {
                reveal = kRevealNext;
            } else {
                reveal = kRevealComplete;
                slide = kSlideTicks - 1;
            }
        } else if (input.back) {
            sounds.push_back(sound_code::back);
            leaving = true;
            return false;
        }
        draw_hint(hint, layer);
    }
    if (slide < kSlideTicks) {
        place(layer, kTitleA, static_cast<std::int16_t>(8 * slide - 176), 40);
        place(layer, kTitleB, static_cast<std::int16_t>(576 - 8 * slide), 40);
        ++slide;
    }
    records_show(layer, kTitleB, tables.stage_titles.at(stage)[1]);
    // A table index beyond the supplied rankings draws no cells, but the counters still run, so
    // the screen does not get stuck on that stage.
    if (table >= 0 && static_cast<std::size_t>(table) < rankings.size())
        draw_cells(*this, tables, rankings[static_cast<std::size_t>(table)], layer);

    // An interactive screen stops counting at kRevealComplete, and only confirm can lift reveal to
    // kRevealNext. Otherwise reveal grows by one a tick until it gets there.
    if (interactive && reveal >= kRevealComplete) {
        if (reveal < kRevealNext) return false;
    } else {
        ++reveal;
        if (reveal < kRevealNext) return false;
    }

    reveal = 0;
    slide = 0;
    // The search stops at stage 13 or at the next stage, whichever is further: past 13 only
    // the stage right after is tried, so after 17 the screen is left.
    const auto next = find_ranked(tables, stage + 1, std::max<std::uint64_t>(stage + 1, 13));
    if (!next) return true;
    stage = *next;
    table = tables.stage_tables[*next];
    // These positions hold until the next step, where slide is 0 and the titles begin their run at
    // -176 and 576.
    place(layer, kTitleA, -304, 40);
    place(layer, kTitleB, 576, 40);
    show_titles(tables, stage, layer);
    return false;
}

}  // namespace vantrel::front
