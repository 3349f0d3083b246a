// A route's texture file as the world pass takes it: pages decoded, rectangles mapped, each
// texture's seam flags computed, and one measured quad drawn on every rectangle.
#include "vantrel/formats/texture_rom.hpp"
#include "vantrel/world/geometry.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    auto rom = TexRom::parse(fuzz::input(data, size));
    if (!rom) return 0;
    world::WorldAssets assets;
    world::store_scene_pages(assets, *rom);
    world::store_scene_pages(assets, *rom);  // stored again: ids replaced, pages offset
    fuzz::check(assets.pages.size() == 2 * rom->pages.size());
    world::prepare_models_parallel(assets);
    Part quad;
    quad.vertices = {{0, 0, 0, 0, 0}, {256, 0, 0, 256, 0}, {256, 0, 256, 256, 256}, {0, 0, 256, 0, 256}};
    quad.indices = {0, 2, 1, 0, 3, 2};
    std::uint16_t model = 0;
    for (const auto& [id, entry] : assets.rects) {
        fuzz::check(entry.page < assets.pages.size());
        fuzz::check((world::prepared_model_page(assets, id) & ~0x0101) == 0);
        quad.rect = id;
        assets.models[model++] = {quad};
    }
    world::FrameGeometry g;
    g.clear(assets);
    for (std::uint16_t m = 0; m < model; ++m)
        fuzz::check(g.add_instance_measured(assets, m, world::instance_matrix_yaw(0.5f, 1, 2, 3)));
    fuzz::check(world::triangle_count(g) == 2u * model);
    return 0;
}
