// The executable's ending tables and the credits grouped from their staff lists.
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/play/ending.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    const fuzz::Bytes in = fuzz::input(data, size);
    auto image = PeImage::parse(in);
    if (!image) return 0;
    auto tables = play::EndingTables::load(*image);
    if (!tables) return 0;
    fuzz::check(tables->full.size() <= play::kStaffRowsMax && tables->plain.size() <= play::kStaffRowsMax);
    for (const bool full : {true, false}) {
        const auto& rows = full ? tables->full : tables->plain;
        std::size_t items = 0;
        // An empty list must give no groups, since no start is below zero rows.
        for (const play::StaffGroup& g : play::ending_item_list(*tables, full)) {
            fuzz::check(g.start < rows.size());
            items += g.items.size();
        }
        // The sum runs over all groups of one list, so a row counted into two groups could push it
        // past the row count: 5 rows allow at most 5 items in total.
        fuzz::check(items <= rows.size());
    }
    return 0;
}
