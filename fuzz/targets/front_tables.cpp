// The front-end layout tables of the executable: the screen tables with the ranking tables,
// the front-end tables, the attract art, and the placement-list and dialog readers at an address
// from the tail.
#include <algorithm>

#include "vantrel/formats/pe_image.hpp"
#include "vantrel/front/attract.hpp"
#include "vantrel/front/front_tables.hpp"
#include "vantrel/front/screen_tables.hpp"
#include "vantrel/front/ranking_tables.hpp"
#include "vantrel_fuzz/fuzz.hpp"

namespace {

using namespace vantrel;
using namespace vantrel::front;

// Run on the ranking tables inside ScreenTables and on those RankingTables loads by itself, so
// both routes to the data are held to the same bounds.
void check_ranking(const RankingTables& r) {
    // -1 is accepted beside the table indexes; casting the count keeps the comparison signed, so
    // -1 does not turn into a huge unsigned number.
    for (std::int16_t t : r.stage_tables) fuzz::check(t >= -1 && t < static_cast<std::int16_t>(kRankingTableCount));
    fuzz::check(r.table_placements.size() < 11 && r.entry_placements.size() < 11);
    fuzz::check(r.filter_names.size() < 9 && r.filter_endings.size() < 3 && r.filter_beginnings.size() < 3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::Bytes in = fuzz::input(data, size);
    auto image = PeImage::parse(in);
    if (!image) return 0;
    if (auto s = ScreenTables::load(*image)) {
        fuzz::check(s->report_card_layout.size() >= 34 && s->report_card_layout.size() < 48);
        // Only the first three dialogs have their title and item values bounded; the loop after
        // this one checks just the item count, 1 to 8, of each dialog.
        for (std::size_t i = 0; i < 3; ++i) {
            fuzz::check(s->dialogs[i].title <= 28);
            for (std::uint8_t item : s->dialogs[i].items) fuzz::check(item < 28 || item == 0xFF);
        }
        for (const Dialog& d : s->dialogs) fuzz::check(!d.items.empty() && d.items.size() <= 8);
        check_ranking(s->ranking);
    }
    if (auto r = RankingTables::load(*image)) check_ranking(*r);
    if (auto f = FrontTables::load(*image)) {
        fuzz::check(f->group_count == (f->is_dreamcast ? 4u : 5u) && f->groups.size() == f->group_count);
        for (const auto& list : f->option_lists) {
            fuzz::check(list.size() >= 2 && list.size() <= 16);
            for (std::uint8_t b : list) fuzz::check(b < kOptionCells);
        }
        for (const auto& g : f->groups) {
            fuzz::check(g.size() <= 6);
            for (std::uint8_t s : g) fuzz::check(s <= 20);
        }
        for (const SelectStage& s : f->select_stages)
            fuzz::check(s.difficulty >= 1 && s.difficulty <= 5 && s.route <= 20);
        fuzz::check(f->board_layout.size() == 5);
        fuzz::check(!f->board_ids[0].empty() && !f->board_ids[1].empty() && f->board_ids[2].size() >= 3);
        // Option 6 has no values, and option 0 has one value fewer than its list has cells: a list
        // of 5 gives 4.
        fuzz::check(f->option_values(6).empty() && f->option_values(0).size() + 1 == f->option_lists[0].size());
    }
    if (auto a = AttractArt::load(*image)) {
        fuzz::check(a->script.size() >= 3 && a->script[2] == attract_handler::title);
        fuzz::check(std::ranges::find(a->script, 0u) == a->script.end());
    }
    fuzz::Tail tail(in);
    // The order of these two draws decides which tail bytes give the address and which the row
    // count, so swapping them changes what a saved input exercises.
    const std::uint32_t va = tail.u32();
    const std::size_t rows = tail.u8();
    // The list must stay shorter than the limit passed in: rows = 5 allows up to 4, and rows = 0
    // must give no list at all.
    if (auto list = read_layout_rows(*image, va, rows)) fuzz::check(list->size() < rows);
    if (auto d = read_dialog(*image, va)) fuzz::check(!d->items.empty() && d->items.size() <= 8);
    return 0;
}
