// cg.rom art: the tile offsets, every tile, the art-palette trailer, and one entry's picture
// over the first tiles.
#include "vantrel/formats/cg_art.hpp"
#include "vantrel/formats/tbl_rom.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    const auto bytes = fuzz::input(data, size);
    auto art = CgArt::parse(bytes);
    if (!art) return 0;
    if (auto tiles = art->tiles()) fuzz::check(tiles->size() == art->tile_count());
    (void)ArtPalettes::read(*art);
    ArtEntry entry;
    entry.cols = 2;
    entry.rows = 2;
    entry.tiles = {0, 1, 2, 3};
    if (auto image = art->to_image(entry)) fuzz::check(image->size() == 32u * 32u);
    return 0;
}
