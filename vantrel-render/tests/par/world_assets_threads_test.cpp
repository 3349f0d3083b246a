#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "vantrel/par/map.hpp"
#include "vantrel/testkit/world_models.hpp"
#include "vantrel/world/assets.hpp"

namespace vantrel::world {
namespace {

// Many textures over a few pages: a checker, a gradient, one colour and one with transparent
// edge columns, so that the flags differ between them.
WorldAssets contended_assets(std::uint16_t textures) {
    TexPage edged = testkit::solid_page(8, 8, testkit::rgb565(3, 40, 9));
    for (std::size_t y = 0; y < 8; ++y) edged.texels[y * 8] = edged.texels[y * 8 + 7] = 0;
    TexRom rom;
    rom.pages = {testkit::checker_page(8, 8, 0xFFFF, 1), testkit::gradient_page(16, 8),
                 testkit::solid_page(8, 8, 0x1234), edged};
    for (std::uint16_t id = 0; id < textures; ++id)
        rom.rects.push_back({id, static_cast<std::uint16_t>(id % 4), 0, 0, 255, 255});
    // One more rectangle whose page lies past those held.
    rom.rects.push_back({textures, 9, 0, 0, 255, 255});
    WorldAssets assets;
    store_scene_pages(assets, rom);
    return assets;
}

TEST(WorldAssetsThreads, EachTextureIsMeasuredOnceWhileAnotherThreadAsks) {
    constexpr std::uint16_t kTextures = 600;
    const std::uint16_t expected[4] = {0x0101, 0x0100, 0x0101, 0x0100};
    for (int round = 0; round < 4; ++round) {
        const WorldAssets assets = contended_assets(kTextures);
        const par::ScopedParallelism threads(6);
        std::vector<std::uint16_t> seen(kTextures + 1);
        // The other thread asks for every texture, from the far end, while the map runs.
        std::thread other([&] {
            for (std::size_t i = seen.size(); i-- > 0;)
                seen[i] = prepared_model_page(assets, static_cast<std::int16_t>(i));
        });
        prepare_models_parallel(assets);
        other.join();
        EXPECT_EQ(repeat_computations(assets), kTextures + 1u);
        for (std::uint16_t id = 0; id < kTextures; ++id) {
            ASSERT_EQ(seen[id], expected[id % 4]) << "texture " << id;
            ASSERT_EQ(prepared_model_page(assets, static_cast<std::int16_t>(id)), expected[id % 4]);
        }
        EXPECT_EQ(seen[kTextures], 0);
        EXPECT_EQ(prepared_model_page(assets, static_cast<std::int16_t>(kTextures)), 0);
        EXPECT_EQ(repeat_computations(assets), kTextures + 1u);
    }
}

}  // namespace
}  // namespace vantrel::world
