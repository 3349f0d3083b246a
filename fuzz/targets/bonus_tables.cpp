// The bonus stage's tables of the executable.
#include "vantrel/engine/bonus_tables.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel_fuzz/fuzz.hpp"

// Loads the bonus tables from the input parsed as an executable image, then makes one station
// lookup with arguments drawn from the same input; a refused image or table returns 0, not a
// finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    const fuzz::Bytes in = fuzz::input(data, size);
    auto image = PeImage::parse(in);
    if (!image) return 0;
    auto tables = engine::BonusTables::load(*image);
    if (!tables) return 0;
    fuzz::Tail tail(in);
    (void)tables->is_bonus_station(tail.u8(), tail.u8());
    return 0;
}
