#include <gtest/gtest.h>

#include "vantrel/engine/navigator.hpp"
#include "vantrel/hud/navigator_sprites.hpp"
#include "vantrel/sprites/sprite_layer.hpp"

namespace vantrel::hud {
namespace {

using engine::Navigator;
using engine::NavigatorTables;

NavigatorTables tables() {
    NavigatorTables t;
    t.scripts.assign(20, engine::NavigatorScript{{40, 2}, {41, 1}, {-1, 0}});
    return t;
}

TEST(NavigatorSprites, ShowsFramesInSlots96And97AndHidesThemByRow) {
    const NavigatorTables t = tables();
    sprites::SpriteLayer layer;
    layer.slots[97].x = 300;
    layer.slots[97].y = 20;
    layer.slots[97].layer = 1;
    layer.slots[97].rect = {1, 1, 1, 1};
    NavigatorSpriteSink sink{layer};

    Navigator a, b;
    a.announce(8, t);  // palette 16
    b.announce(3, t);
    for (int i = 0; i < 6; ++i) {
        engine::step_announcements(a, t, sink);
        engine::step_announcements(b, t, sink);
    }
    const sprites::Slot& s97 = layer.slots[97];
    EXPECT_EQ(s97.tbl, 40);
    EXPECT_EQ(s97.pal, 8);  // b's row 3 showed last
    EXPECT_TRUE(s97.keep);
    EXPECT_EQ(s97.rect, (std::array<std::uint8_t, 4>{}));
    EXPECT_EQ(s97.x, 300);
    EXPECT_EQ(s97.y, 20);
    EXPECT_EQ(s97.layer, 1);
    layer.clear();
    EXPECT_EQ(layer.slots[97].tbl, 40);  // kept through the clear

    // a ends first: slot 97 is hidden although b still runs there.
    engine::step_announcements(a, t, sink);
    engine::step_announcements(a, t, sink);
    engine::step_announcements(a, t, sink);
    EXPECT_TRUE(a.entries.empty());
    EXPECT_FALSE(b.entries.empty());
    EXPECT_EQ(layer.slots[97].tbl, -1);
    EXPECT_TRUE(layer.slots[97].keep);

    Navigator zero;
    zero.announce(0, t);
    for (int i = 0; i < 6; ++i) engine::step_announcements(zero, t, sink);
    EXPECT_EQ(layer.slots[96].tbl, 40);
    EXPECT_EQ(layer.slots[96].pal, 4);
    zero.clear(sink);
    EXPECT_EQ(layer.slots[96].tbl, -1);
    EXPECT_EQ(layer.slots[97].tbl, -1);
}

}  // namespace
}  // namespace vantrel::hud
