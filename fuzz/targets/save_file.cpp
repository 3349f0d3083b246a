// eeprom.dat over a factory image whose header word comes from the input's tail, unpacked and
// packed back: packing what was unpacked must give the same names and score words.
#include "vantrel/storage/save/save.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    const fuzz::Bytes in = fuzz::input(data, size);
    fuzz::Tail tail(in);
    SaveImage factory{};
    for (std::size_t i = 0; i < factory.size(); ++i) factory[i] = static_cast<std::uint8_t>(i);
    factory[0] = tail.u8();
    factory[1] = tail.u8();
    const LoadedImage loaded = image_over_factory(factory, in);
    fuzz::check(loaded.image[0] == factory[0] && loaded.image[1] == factory[1]);
    fuzz::check(!loaded.foreign || loaded.image == factory);

    // Without a path nothing is ever written.
    Save save = unpack_save(loaded.image, std::nullopt);
    for (std::size_t t = 0; t < kRankingTables; ++t) {
        for (const Save::Row& row : save.ranking_tables[t]) fuzz::check(row.score <= 0x7FFF);
        save.set_ranking_entry(t, save.ranking_tables[t], true);
    }
    for (std::size_t i = 34; i < 814; ++i) fuzz::check(save.image[i] == loaded.image[i]);
    save.set_clear_mark(tail.u8(), static_cast<std::int32_t>(tail.u32()));
    return 0;
}
