// The App's own stage-job starter on its worker: a stage chosen in the front end is prepared
// while the front end waits, with the window's GPU handles when there is one (none here), and
// the run takes the prepared stage over instead of loading its scene itself.

#include <gtest/gtest.h>

#include <atomic>

#include "../app_fixture.hpp"

namespace vantrel::app {
namespace {

TEST(AppPrefetch, AStageChosenInTheFrontEndIsPreparedOnItsJobAndTakenOverByItsRun) {
    AppFixture f;
    auto made = App::make(f.options(), f.platform());
    ASSERT_TRUE(made) << made.error().short_form();
    App& app = *made;
    app.set_ups.stage_intro = {};
    std::atomic<int> own_scenes{0};
    app.run_start.build_scene = [&own_scenes](const play::SceneRequest&) -> std::expected<scene::Scene, Error> {
        ++own_scenes;
        return scene::Scene{};
    };
    front::SoundCodes sounds;
    app.state = front::RouteSelectState::create(0, true, 5, sounds);
    front::MenuInput confirm;
    confirm.confirm = 1;
    ::testing::internal::CaptureStderr();
    for (int n = 0; n < 200 && app.state.index() != state_index::play; ++n) {
        if (app.state.index() == state_index::route_select) app.menu_controls = confirm;
        ASSERT_TRUE(app.step());
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(app.state.index(), state_index::play) << err;
    EXPECT_EQ(own_scenes.load(), 0) << err;
    auto& run = std::get<std::unique_ptr<play::Run>>(app.state);
    ASSERT_TRUE(run->scene);
    EXPECT_GT(run->scene->models.pages.size(), 0u);
    EXPECT_EQ(run->scene->prepared_pages, nullptr) << "no window, no prepared pages";
    run->run_over = true;
    ASSERT_TRUE(finish_run(app));
}

}  // namespace
}  // namespace vantrel::app
