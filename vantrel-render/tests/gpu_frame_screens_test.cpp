// The CPU reference of the compose shader against the CPU compositor: for every synthetic
// screen, the GPU frame's records interpreted pixel by pixel give compose_layer's canvas, with
// and without the backdrop. Not built on Windows: the screens' text needs the rasteriser.

#include <gtest/gtest.h>

#include "screen_fonts.hpp"
#include "vantrel/sprites/compositor.hpp"
#include "vantrel/sprites/gpu_frame.hpp"
#include "vantrel/testkit/synth_screens.hpp"

namespace vantrel::sprites {
namespace {

// The first differing pixel and how many differ, for a readable failure.
std::string canvas_difference(std::span<const std::uint8_t> want, std::span<const std::uint8_t> got, std::size_t w) {
    if (want.size() != got.size()) return fmt::format("sizes {} and {}", want.size(), got.size());
    std::size_t count = 0, first = want.size();
    for (std::size_t i = 0; i < want.size(); i += 4)
        if (!std::equal(want.begin() + i, want.begin() + i + 4, got.begin() + i)) {
            if (count++ == 0) first = i;
        }
    if (count == 0) return {};
    const std::size_t p = first / 4;
    return fmt::format("{} pixels differ, first at ({}, {}): want {} {} {} {}, got {} {} {} {}", count, p % w, p / w,
                       want[first], want[first + 1], want[first + 2], want[first + 3], got[first], got[first + 1],
                       got[first + 2], got[first + 3]);
}

class GpuFrameScreens : public testing::TestWithParam<std::string> {};

TEST_P(GpuFrameScreens, InterpretedRecordsComposeAsTheCpuCompositor) {
    const auto* fonts = text::test::test_fonts().get();
    ASSERT_TRUE(fonts) << text::test::test_fonts().error();
    const auto screens = testkit::synth_screens(text::test::screen_fonts(*fonts), {0, 37}, GetParam());
    ASSERT_EQ(screens.size(), 8u);
    for (const auto& screen : screens) {
        const auto snap = screen.layer.snapshot(*screen.bank);
        const SpriteLayer& layer = snap.get();
        const std::size_t w = layer.canvas_width(), h = layer.canvas_height();
        const ComposeTarget target{{0, 0, w, h}, w, h, layer.multiple(), 0};
        const SlotDraws draws = prepare_slot_draws(layer, *screen.bank, target);
        auto cpu = layer.new_canvas();
        compose_layer(layer, *screen.bank, draws, target, cpu);
        for (const std::uint32_t backdrop : {0u, 0x3060C0u << 8 | 1u}) {
            GpuBuildCache cache;
            const GpuFrame frame = build_gpu_frame(layer, *screen.bank, draws, target, cache, backdrop);
            EXPECT_FALSE(frame.records.empty()) << screen.name;
            auto want = cpu;
            if (backdrop & 1) put_backdrop(layer, want, backdrop >> 8, {0, 0, w, h});
            const auto got = interpret_gpu_frame(frame);
            EXPECT_EQ(canvas_difference(want, got, w), "") << screen.name << " backdrop " << (backdrop & 1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Families, GpuFrameScreens, testing::ValuesIn(testkit::screen_families()),
                         [](const testing::TestParamInfo<std::string>& p) { return p.param; });

}  // namespace
}  // namespace vantrel::sprites
