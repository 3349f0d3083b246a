// The HUD's tables in the executable (the cab tables, the sprite-id tables, station lists and
// slot layout), and the slot layout reader over the raw input.
#include "vantrel/formats/hud_tables.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    const fuzz::Bytes in = fuzz::input(data, size);
    if (auto slots = read_hud_slots(in)) {
        fuzz::check(slots->size() < 256 && 40 * slots->size() + 2 <= size);
        (void)find_hud_slot(*slots, static_cast<std::int16_t>(fuzz::Tail(in).u32()));
    }
    auto image = PeImage::parse(in);
    if (!image) return 0;
    if (auto cab = CabHudTables::load(*image)) fuzz::check(cab->rows_20.size() == 20);
    if (auto hud = HudTables::load(*image)) {
        fuzz::check(hud->slots.size() <= hud_va::slots_len / 40);
        for (const auto& list : hud->stage_stations) {
            fuzz::check(list.size() < 64);
            for (std::uint16_t id : list) fuzz::check(id < kHudStations);
        }
    }
    return 0;
}
