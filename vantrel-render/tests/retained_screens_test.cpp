// Random edit sequences over the synthetic screens (their text and legend widgets need the
// rasteriser, which the Windows build leaves out): after every frame the retained canvas
// equals a fresh compose, with and without the verification.

#include <gtest/gtest.h>

#include <random>

#include "screen_fonts.hpp"
#include "layer_fixture.hpp"
#include "vantrel/sprites/compositor.hpp"
#include "vantrel/sprites/retained.hpp"
#include "vantrel/sprites/sprite_bank.hpp"
#include "vantrel/testkit/environment.hpp"
#include "vantrel/testkit/synth_screens.hpp"

namespace vantrel::sprites {
namespace {

using test::fill;
using test::fresh;
using test::canvas_is;

RetainedCompositor retained_screens_cpu_compositor(const SpriteLayer& l, bool verify) {
    testkit::ScopedEnv env("VANTREL_VERIFY_COMPOSE", verify ? std::optional<std::string>("1") : std::nullopt);
    RetainedCompositor c(l.canvas_width(), l.canvas_height());
    c.set_gpu(false);
    return c;
}

// One random edit of the kinds a screen makes between frames.
void random_edit(std::mt19937& rng, SpriteLayer& l, std::uint32_t& backdrop) {
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    const auto small = [&](int span) { return static_cast<int>(rng() % (2 * span + 1)) - span; };
    const std::uint8_t palettes[] = {0, 1, 2, 3, 4, 5, 200};
    switch (pick(11)) {
        case 0: {  // move a slot
            Slot& s = l.slots[pick(70)];
            s.x = static_cast<std::int16_t>(s.x == 2048 ? small(300) + 300 : s.x + small(24));
            s.y = static_cast<std::int16_t>(s.y == 2048 ? small(200) + 200 : s.y + small(24));
            if (s.tbl < 0) s.tbl = static_cast<std::int16_t>(pick(6));
            break;
        }
        case 1:  // hide a slot
            l.slots[pick(70)].tbl = -1;
            break;
        case 2:  // recolour a slot
            l.slots[pick(70)].pal = palettes[pick(std::size(palettes))];
            break;
        case 3: {  // push a widget
            const std::array<float, 4> box{static_cast<float>(small(320) + 320), static_cast<float>(small(240) + 240),
                                           static_cast<float>(pick(80)), static_cast<float>(pick(60))};
            const auto layer = static_cast<std::uint8_t>(pick(4));
            l.anchor = static_cast<Anchor>(pick(3));
            if (pick(2) == 0)
                fill(l, layer, box, palettes[pick(std::size(palettes))], static_cast<std::uint8_t>(pick(256)));
            else
                l.push_widget(layer, box, WidgetKind{WidgetKind::Marker{1, static_cast<std::uint8_t>(pick(256))}});
            l.anchor = 0;
            break;
        }
        case 4:  // move or drop a widget
            if (!l.widgets.empty()) {
                const std::size_t k = pick(l.widgets.size());
                if (pick(3) == 0)
                    l.widgets.erase(l.widgets.begin() + static_cast<std::ptrdiff_t>(k));
                else
                    l.widgets[k].box[pick(2)] += static_cast<float>(small(15));
            }
            break;
        case 5: {  // change palette colours, or whether one is set
            Palette& p = l.palettes[palettes[pick(std::size(palettes))]];
            if (pick(4) == 0)
                p.set ^= 1;
            else
                p.colours[pick(256)] = static_cast<std::uint32_t>(rng());
            break;
        }
        case 6:  // shake
            l.shake = {static_cast<std::int8_t>(small(3)), static_cast<std::int8_t>(small(3))};
            break;
        case 7:  // backdrop
            backdrop = pick(2) == 0 ? 0 : (static_cast<std::uint32_t>(rng()) << 8 | 1);
            break;
        case 8:  // move a fan point
            if (!l.fans.empty()) l.fans[pick(l.fans.size())].points[pick(4)][pick(2)] += small(30);
            break;
        case 9:  // a slot's layer
            l.slots[pick(70)].layer = static_cast<std::uint8_t>(pick(4));
            break;
        default:  // nothing: an unchanged frame
            break;
    }
}

TEST(RetainedCompositor, RandomEditsOfTheScreensMatchAFreshComposeEveryFrame) {
    const auto* fonts = text::test::test_fonts().get();
    ASSERT_TRUE(fonts) << text::test::test_fonts().error();
    const auto screen_fonts = text::test::screen_fonts(*fonts);
    const auto all = testkit::synth_screens(screen_fonts, {0, 37});
    std::uint32_t seed = 1;
    for (const auto& screen : all) {
        // Multiples 1 and 2 keep the run short; the bands and margins are the same code at 3 and 4.
        if (screen.layer.scale > 2) continue;
        SpriteLayer l = screen.layer;
        // Upscaled art appears on the second request with the same colours: each compositor
        // and the fresh compose ask a bank of their own, so that all three see one history.
        const bool hires = screen.bank->hires;
        std::vector<std::shared_ptr<SpriteBank>> banks;
        for (int k = 0; k < 3; ++k) {
            banks.push_back(testkit::screen_bank(screen_fonts, l.scale, hires));
            if (hires)
                for (int ask = 0; ask < 2; ++ask) (void)prepare_slot_draws(l, *banks.back(), testkit::whole_canvas(l));
        }
        std::uint32_t backdrop = 0;
        auto plain = retained_screens_cpu_compositor(l, false);
        auto verified = retained_screens_cpu_compositor(l, true);
        std::mt19937 rng(seed++);
        for (int step = 0; step < 16; ++step) {
            if (step > 0) random_edit(rng, l, backdrop);
            // The plain compositor first: a fault shows as a failure here before the verifying
            // one stops the program over it.
            plain.compose(l, *banks[0], backdrop);
            const auto want = fresh(l, *banks[2], backdrop);
            ASSERT_TRUE(canvas_is(plain, want)) << screen.name << " step " << step;
            verified.compose(l, *banks[1], backdrop);
            ASSERT_TRUE(canvas_is(verified, want)) << screen.name << " step " << step;
            if (step % 3 == 0) (void)plain.take_dirty();
        }
    }
}

}  // namespace
}  // namespace vantrel::sprites
