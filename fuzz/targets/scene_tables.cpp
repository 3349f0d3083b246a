// The route scene's tables of the executable.
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/formats/scene_tables.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    const fuzz::Bytes in = fuzz::input(data, size);
    auto image = PeImage::parse(in);
    if (!image) return 0;
    // The largest model number of the route's track runs, as the scene loader passes it;
    // the synthetic executable holds sets up to 48.
    fuzz::Tail tail(in);
    const std::uint16_t max_model = static_cast<std::uint16_t>(tail.u8() < 128 ? 48 : tail.u32());
    auto tables = SceneTables::load(*image, max_model);
    if (!tables) return 0;
    for (std::size_t v = 0; v < kSceneVariants; ++v) (void)piece_set(*tables, v, max_model);
    (void)find_animation(*tables, tail.u32());
    return 0;
}
