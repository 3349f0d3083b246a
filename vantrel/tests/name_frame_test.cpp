#include <gtest/gtest.h>

#include "vantrel/english/locale/name_frame.hpp"

namespace vantrel::locale {
namespace {

using sprites::WidgetKind;

TEST(NameFrame, NineWidgetsInOrder) {
    for (const char* text : {"Replay", ""}) {
        sprites::SpriteLayer layer;
        layer.anchor = 1;
        draw_name_frame(layer, 2, 0.0f, 0.0f, text);
        ASSERT_EQ(layer.widgets.size(), 9u) << text;
        struct Fill {
            std::array<float, 4> box;
            std::uint8_t colour;
        };
        const Fill fills[] = {
            {{8, 1, 80, 4}, 1},  {{8, 26, 80, 4}, 1}, {{8, 1, 4, 29}, 1},  {{84, 1, 4, 29}, 1},
            {{9, 2, 78, 2}, 57}, {{9, 27, 78, 2}, 57}, {{9, 2, 2, 27}, 57}, {{85, 2, 2, 27}, 57},
        };
        float left = 1e9f, right = -1e9f, top = 1e9f, bottom = -1e9f;
        for (std::size_t i = 0; i < 8; ++i) {
            const sprites::Widget& w = layer.widgets[i];
            EXPECT_EQ(w.box, fills[i].box) << i;
            EXPECT_EQ(w.layer, 2);
            EXPECT_EQ(w.anchor, 1);
            const auto* fill = std::get_if<WidgetKind::Fill>(&w.kind.value);
            ASSERT_TRUE(fill) << i;
            EXPECT_EQ(fill->palette, 4);
            EXPECT_EQ(fill->colour, fills[i].colour);
            left = std::min(left, w.box[0]);
            right = std::max(right, w.box[0] + w.box[2] - 1);
            top = std::min(top, w.box[1]);
            bottom = std::max(bottom, w.box[1] + w.box[3] - 1);
        }
        EXPECT_EQ(left, 8);
        EXPECT_EQ(right, 87);
        EXPECT_EQ(top, 1);
        EXPECT_EQ(bottom, 29);
        const sprites::Widget& t = layer.widgets[8];
        EXPECT_EQ(t.box, (std::array<float, 4>{12, 1, 72, 29}));
        const auto* label = std::get_if<WidgetKind::Text>(&t.kind.value);
        ASSERT_TRUE(label);
        EXPECT_EQ(label->text, text);
        EXPECT_EQ(label->style.size, 15.0f);
        EXPECT_EQ(label->style.palette, 4);
        EXPECT_EQ(label->style.colour, 57);
        EXPECT_EQ(label->style.outline, 1);
        EXPECT_EQ(label->style.outline_palette, 4);
        EXPECT_EQ(label->style.outline_colour, 1);
        EXPECT_EQ(label->style.backing, 0);
        EXPECT_EQ(label->style.vertical, 0);
        EXPECT_EQ(label->style.display_font, 0);
        EXPECT_EQ(label->style.align, 1);
    }
}

TEST(NameFrame, FollowsThePosition) {
    sprites::SpriteLayer layer;
    draw_name_frame(layer, 0, 100.5f, -20.0f, "x");
    ASSERT_EQ(layer.widgets.size(), 9u);
    EXPECT_EQ(layer.widgets[3].box, (std::array<float, 4>{184.5f, -19.0f, 4, 29}));
    EXPECT_EQ(layer.widgets[8].box, (std::array<float, 4>{112.5f, -19.0f, 72, 29}));
}

}  // namespace
}  // namespace vantrel::locale
