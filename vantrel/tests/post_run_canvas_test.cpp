// Golden canvases of the post-run screens, composed by the reference CPU compositor from
// synthetic art and compared by SHA-256: the station result at its last tick, the whole tally
// and the pause menu's first page. A mismatch writes the picture (post_run_canvases/).

#include <gtest/gtest.h>

#include "post_run_fixture.hpp"
#include "vantrel/hud/screens/post_run.hpp"

namespace vantrel::front {
namespace {

using test::set_palette;

// Brings a post-run flow to a fixed tick, draws it into a sprite layer and compares the composed
// canvas with a stored digest, for the station result, the tally and the pause menu. The flow and
// the canvas check share one bank, built on first use and held in a static so that the returned
// reference stays valid. Since the digest covers the whole picture, a changed art size, palette or
// tick count can break it.
const sprites::SpriteBank& post_run_canvas_bank() {
    static const auto built = [] {
        test::ArtSizes art = test::pause_art();
        for (std::int16_t id : {416, 422, 425, 447, 448, 451, 452, 457, 458, 460, 606, 600, 601, 602, 603})
            art[id] = {2, 2};
        for (std::int16_t i = 0; i < 10; ++i) {
            art[static_cast<std::int16_t>(700 + i)] = {1, 2};
            art[static_cast<std::int16_t>(800 + i)] = {2, 3};
        }
        // Widths are 12 for 1092, 3 for 1093 to 1096, and 1 for 1097 and 1098.
        for (std::int16_t id = 1092; id <= 1098; ++id) art[id] = {id == 1092 ? 12 : id >= 1097 ? 1 : 3, 2};
        art[1035] = {2, 3};
        art[1036] = {2, 3};
        return test::patterned_bank(art);
    }();
    return *built;
}

sprites::SpriteLayer layer() {
    sprites::SpriteLayer l;
    set_palette(l, 4, 31);
    set_palette(l, 5, 90);
    return l;
}

PostRun flow() { return PostRun(test::post_run_tables(), post_run_canvas_bank(), std::nullopt, false); }

TEST(PostRunCanvas, StationResultAtItsLastTick) {
    PostRun p = flow();
    PostRunView v;
    v.phase = 6;
    // A delay of -4 lets the first step start the result, so the loop finds Result on its first
    // pass.
    v.result_delay = -4;
    v.time_left_s = 100;
    v.station.stop_error_m = -0.23f;
    v.station.eb_used = true;
    v.station.eb_s = 12;
    v.station.repowered = true;
    SoundCodes sounds;
    p.step(v, {}, sounds);
    for (int i = 0; i < 400; ++i) {
        const auto* r = std::get_if<post_run_state::Result>(&p.state());
        ASSERT_TRUE(r);
        // Tested before stepping, so the picture shows timer 120 with the state still Result.
        if (r->screen.timer == 120) break;
        p.step(v, {}, sounds);
    }
    sprites::SpriteLayer l = layer();
    p.draw(l);
    test::expect_canvas("station-result", l, post_run_canvas_bank(), "4964514a0e06d4f6cb411f5cddfcd6fe75eec862021bc00eed37aaf3f632af9a");
}

TEST(PostRunCanvas, WholeTally) {
    PostRun p = flow();
    p.start_tally({23, 18, 12, 6, 2}, true);
    SoundCodes sounds;
    for (int i = 0; i < 400; ++i) {
        const auto* t = std::get_if<post_run_state::Tally>(&p.state());
        ASSERT_TRUE(t);
        if (t->tally.timer == 250) break;
        p.step({}, {}, sounds);
    }
    sprites::SpriteLayer l = layer();
    p.draw(l);
    test::expect_canvas("tally", l, post_run_canvas_bank(), "ddf99d6adf8466ac9f89036688d3186aa9f1d5565ba63beb5cb9a321d41b153d");
}

TEST(PostRunCanvas, PauseMenuFirstPage) {
    PostRun p = flow();
    MenuInput pause;
    pause.button23 = 1;
    SoundCodes sounds;
    ASSERT_TRUE(p.open_pause_menu(pause, 2, sounds));
    // Opening has already stepped the menu once, so this press is its second step.
    MenuInput down;
    down.down = 1;
    p.step_pause_menu(down, sounds);
    sprites::SpriteLayer l = layer();
    p.draw(l);
    test::expect_canvas("pause-page-0", l, post_run_canvas_bank(), "4bf21559f41d11720c08964b23b95fcf71b65d1ad94a96284d92dca3f53977b7");
}

}  // namespace
}  // namespace vantrel::front
