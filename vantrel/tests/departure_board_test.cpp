// The departure board: the still board at the menu origin, the flaps flipping and settling
// tick by tick, the flap sound and the hold.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vantrel/front/departure_board.hpp"
#include "vantrel/testkit/layer_dump.hpp"

namespace vantrel::front {
namespace {

FrontTables board_tables() {
    FrontTables t;
    t.origin_x = 20000;
    t.origin_y = -8;
    // Five rows, as the table reader requires; the flaps' own and two more, one of them past
    // the screen slots.
    t.board_layout = {
        {100, 200, 2, 7, 54}, {20000, 50, 1, 9, 58}, {-5, 8, 0, 4, 60}, {0, 0, 1, 1, 207}, {4, 4, 2, 2, -1}};
    t.board_ids = {std::vector<std::int16_t>{1000, 1001}, std::vector<std::int16_t>{1100, 1101, 1102, 1103},
                   std::vector<std::int16_t>{1200, 1201, 1202}};
    t.board_targets[3] = {1, 3, 2, 0};
    t.board_targets[4] = {0xFFFFFFFFu, 9, 1, 7};  // below 0 and past the lists
    t.board_targets[19] = {1, 1, 1, 1};
    return t;
}

TEST(DepartureBoard, EnterPlacesTheLayoutAtTheOriginAndBlanksTheFlaps) {
    const FrontTables t = board_tables();
    sprites::SpriteLayer layer;
    layer.slots[60].tbl = 77;
    layer.slots[60].rect = {1, 2, 3, 4};
    const DepartureBoard board = DepartureBoard::enter(t, layer, 3, true);
    EXPECT_EQ(board, (DepartureBoard{3, 0, 0, true}));
    std::vector<std::string> slots;
    for (const std::string& line : testkit::layer_dump(layer)) slots.push_back(line);
    // 20000 + 20000 wraps at 16 bits; the layout leaves a slot's sprite and rect alone.
    EXPECT_EQ(slots, (std::vector<std::string>{
                         "slot 54: sprite 981 rect 0 0 0 0 at 20100,192 pal 7 layer 2",
                         "slot 55: sprite 981 rect 0 0 0 0 at 2048,2048 pal 0 layer 3",
                         "slot 56: sprite 981 rect 0 0 0 0 at 2048,2048 pal 0 layer 3",
                         "slot 57: sprite 981 rect 0 0 0 0 at 2048,2048 pal 0 layer 3",
                         "slot 58: sprite 984 rect 0 0 0 0 at -25536,42 pal 9 layer 1",
                         "slot 60: sprite 77 rect 1 2 3 4 at 19995,0 pal 4 layer 0",
                     }));
}

// The whole board, tick by tick: the flap sound at tick 10, its release on every tick of the
// hold from tick 66, the end after 70 hold ticks with the board's slots hidden.
TEST(DepartureBoard, RunsItsCourseInOneHundredThirtySixTicks) {
    const FrontTables t = board_tables();
    sprites::SpriteLayer layer;
    DepartureBoard board = DepartureBoard::enter(t, layer, 3, false);
    layer.slots[60].tbl = 5;
    std::vector<std::pair<std::int32_t, std::uint32_t>> heard;
    std::int32_t tick = 0;
    for (;; ++tick) {
        SoundCodes sounds;
        const bool done = board.step(t, layer, sounds);
        for (std::uint32_t c : sounds) heard.emplace_back(tick, c);
        if (done) break;
        ASSERT_LT(tick, 1000);
    }
    EXPECT_EQ(tick, 135);
    EXPECT_EQ(board.hold, 70);
    ASSERT_EQ(heard.size(), 71u);
    EXPECT_EQ(heard[0], (std::pair<std::int32_t, std::uint32_t>{10, 0x180000}));
    for (std::size_t i = 1; i < heard.size(); ++i)
        EXPECT_EQ(heard[i], (std::pair<std::int32_t, std::uint32_t>{65 + static_cast<std::int32_t>(i), 0x180001}));
    for (std::size_t n = 54; n <= 58; ++n) EXPECT_EQ(layer.slots[n], kHiddenSlot) << n;
    EXPECT_EQ(layer.slots[60].tbl, 5);  // the rest of the board is the App's to hide
}

TEST(DepartureBoard, FlapsFlipThroughTheirFacesAndSettleOnTheTargets) {
    struct Case {
        std::uint64_t stage;
        bool variant;
        std::int32_t tick;
        std::size_t flap;
        std::int16_t sprite;
    };
    const Case cases[] = {
        {3, false, 9, 0, 981},     // still
        {3, false, 10, 0, 982},    // n 0
        {3, false, 11, 0, 983},    // n 1
        {3, false, 12, 0, 1000},   // n 2: face 0
        {3, false, 15, 0, 1001},   // n 5: face 1
        {3, false, 18, 0, 1000},   // n 8: face 2 of a list of two
        {3, false, 41, 0, 983},    // n 31
        {3, false, 42, 0, 1001},   // settled on target 1
        {3, false, 17, 1, 981},    // flap 1 starts at tick 18
        {3, false, 18, 1, 982},
        {3, false, 20, 1, 1100},
        {3, false, 49, 1, 983},
        {3, false, 50, 1, 1103},   // target 3
        {3, false, 36, 3, 1200},   // flap 3 flips through the third list
        {3, false, 65, 3, 983},
        {3, false, 66, 3, 1200},   // target 0
        {3, true, 66, 3, 1202},    // the variant settles on face 2
        {3, false, 58, 2, 1202},   // flap 2 shares the third list
        {4, false, 42, 0, 1000},   // a negative target settles on face 0
        {4, false, 50, 1, -1},     // a target past the list shows nothing
        {4, true, 66, 3, 1202},
        {19, false, 66, 2, 1201},
        {20, false, 66, 0, 1000},  // no row of targets: face 0
        {25, false, 66, 1, 1100},
        {25, false, 66, 3, 1200},
        {25, true, 66, 3, 1202},
    };
    const FrontTables t = board_tables();
    for (const Case& c : cases) {
        sprites::SpriteLayer layer;
        DepartureBoard board = DepartureBoard::enter(t, layer, c.stage, c.variant);
        SoundCodes sounds;
        for (std::int32_t i = 0; i <= c.tick; ++i) board.step(t, layer, sounds);
        const sprites::Slot& flap = layer.slots[54 + c.flap];
        EXPECT_EQ(flap.tbl, c.sprite) << "stage " << c.stage << " tick " << c.tick << " flap " << c.flap;
        EXPECT_EQ(flap.rect, (std::array<std::uint8_t, 4>{}));
    }
}

}  // namespace
}  // namespace vantrel::front
