// The tables the stage HUD reads itself (the HUD labels, the coupling game's positions and
// digits, the signal sets) and its sprite set of a stage, over an executable image.
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/hud/hud_sprites.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    const fuzz::Bytes in = fuzz::input(data, size);
    auto image = PeImage::parse(in);
    if (!image) return 0;
    // The stage from the input's tail: first-set, second-set and far numbers alike.
    const std::uint64_t stage = fuzz::Tail(in).u32() & 0x1FFF;
    if (auto s = hud::HudSprites::load(*image, stage)) {
        fuzz::check(s->stations.size() == kHudStations);
        fuzz::check(s->sec_x == 361 || !s->slot_records.empty());
        const std::uint64_t index = hud::stage_table_index(stage);
        fuzz::check(index < 20 || (stage & 0x1000) != 0 || index == stage);
    }
    (void)hud::CouplingTables::load(*image);
    (void)hud::read_signal_sets(*image, stage);
    return 0;
}
