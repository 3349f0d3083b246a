// The world picture of a layer-dump shot: any bytes as a P6 PPM, whose pixels must be exactly
// what its header says.
#include "hud_upscale/recompose.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel::tools::hud_upscale;
    auto picture = parse_world_ppm(vantrel::fuzz::input(data, size), "world.ppm");
    if (!picture) return 0;
    if (picture->rgb.size() != std::size_t{picture->width} * picture->height * 3 || picture->rgb.size() > size)
        __builtin_trap();
    return 0;
}
