// The Dreamcast TBL.ROM: tile maps in a ROM2 archive.
#include "vantrel/formats/rom2.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    auto maps = read_dc_tbl_rom(fuzz::input(data, size));
    if (!maps) return 0;
    for (const DcTilemap& m : *maps)
        fuzz::check(m.cells.size() == std::size_t{m.width} * m.height);
    return 0;
}
