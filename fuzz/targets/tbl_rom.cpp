// tbl.rom art entries, and the writer's form of what was read read back the same.
#include "vantrel/formats/tbl_rom.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    auto entries = read_tbl_rom(fuzz::input(data, size));
    if (!entries) return 0;
    for (const ArtEntry& e : *entries) fuzz::check(e.tiles.size() == std::size_t{e.cols} * e.rows);
    auto again = read_tbl_rom(write_tbl_rom(*entries));
    fuzz::check(again && *again == *entries);
    return 0;
}
