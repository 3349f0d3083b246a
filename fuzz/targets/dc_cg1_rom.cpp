// The Dreamcast CG1.ROM: PowerVR textures in a ROM2 archive.
#include "vantrel/formats/rom2.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    auto textures = read_dc_cg1_rom(fuzz::input(data, size));
    if (!textures) return 0;
    for (std::size_t i = 0; i <= textures->size() && i < 4; ++i) (void)pvr_rgba_at(*textures, i);
    return 0;
}
