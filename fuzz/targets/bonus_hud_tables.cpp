// The executable's bonus HUD tables: four layout positions and the two digit rows.
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/play/bonus_tables.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    const fuzz::Bytes in = fuzz::input(data, size);
    auto image = PeImage::parse(in);
    if (!image) return 0;
    auto tables = play::read_bonus_hud_tables(*image);
    if (!tables) {
        fuzz::check(!tables.error().short_form().empty());
        return 0;
    }
    for (std::size_t p = 0; p < 4; ++p) fuzz::check(*play::read_bonus_layout(*image, p) == tables->bonus_layout[p]);
    return 0;
}
