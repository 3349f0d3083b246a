// The `shot` and `view` commands of the game program, run as child processes on the synthetic
// game with lavapipe: the load line, the picture at a distance from the start, the missing
// picture path; the viewer's window under Xvfb drawing until Escape, and a viewer without a
// Vulkan driver ending with the graphics exit status.

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>

#include "gpu_fixture.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/formats/route.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/environment.hpp"
#include "vantrel/testkit/programs.hpp"
#include "vantrel/testkit/synthetic_game.hpp"
#include "vantrel/modes/view/view_logic.hpp"
#include "xvfb_fixture.hpp"

namespace vantrel::view {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::ScopedEnv;
using testkit::TempDir;

using testkit::read_text;

class ViewProgram : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        testkit::synthetic_game().write_to(game_.path());
    }
    testkit::ProgramRun run(const std::vector<std::string>& args) const {
        return testkit::run_program(VANTREL_GAME_EXE, args);
    }
    // The last track index of the synthetic route A.
    std::uint64_t last_index() const {
        auto bytes = testkit::read_file(game_ / "DATA" / testkit::synthetic::kComAName);
        auto route = Route::parse(bytes);
        EXPECT_TRUE(route);
        return route ? route_last_index(*route) : 0;
    }

    TempDir game_, home_, out_;
    ScopedEnv data_{"VANTREL_DATA_DIR", path_text(game_.path())};
    ScopedEnv home_env_{"VANTREL_HOME", path_text(home_.path())};
};

TEST_F(ViewProgram, ShotLoadsTheRouteAndPhotographsItAtADistance) {
    const fs::path out = out_ / "a.ppm";
    const auto shot = run({"shot", "SYNTH_A.COM", "--at", "500", "--out", path_text(out)});
    ASSERT_EQ(shot.status, 0) << shot.err;
    // Route A: COM 1 of scene 1, eye height 1.5 + 1; the wide view from FOV 450 at 7:3.
    const std::regex load(R"(SYNTH_A\.COM: area 1, COM 1, eye height 2\.500, \d+ placements, visibility )"
                          R"(Wide \{ tan_half_fov_x: 0\.\d+ \}, loaded in \d+\.\d\d(s|ms|µs)\n)");
    EXPECT_TRUE(std::regex_search(shot.err, load)) << shot.err;
    // The first stop is slot 320: the start is 39.875 units, 500 m on is 89.875, index 719.
    EXPECT_NE(shot.err.find("frame at engine index 719: "), std::string::npos) << shot.err;
    EXPECT_TRUE(shot.err.ends_with("wrote " + path_text(out) + "\n")) << shot.err;
    const std::string ppm = read_text(out);
    EXPECT_EQ(ppm.size(), 3'072'016u);
    EXPECT_TRUE(ppm.starts_with("P6\n1280 800\n255\n"));

    // Far past the end: clamped there. Without wide visibility: the original scenery.
    const auto far = run({"shot", "SYNTH_A.COM", "--at", "1e9", "--out", path_text(out_ / "b.ppm"), "--size",
                          "320x200", "--original-visibility"});
    ASSERT_EQ(far.status, 0) << far.err;
    EXPECT_NE(far.err.find("visibility Original, loaded in"), std::string::npos) << far.err;
    EXPECT_NE(far.err.find(fmt::format("frame at engine index {}: ", last_index())), std::string::npos) << far.err;
    EXPECT_EQ(read_text(out_ / "b.ppm").size(), 15 + 320u * 200 * 3);  // "P6\n320 200\n255\n"

    // 400 m on the synthetic scenery lies in view (at 500 m the camera looks past it).
    const auto near = run({"shot", "SYNTH_A.COM", "--at", "400", "--out", path_text(out_ / "c.ppm"), "--size",
                           "320x200", "--fog"});
    ASSERT_EQ(near.status, 0) << near.err;
    EXPECT_NE(near.err.find("frame at engine index 639: "), std::string::npos) << near.err;
    EXPECT_NE(read_text(out_ / "c.ppm").find_first_not_of('\0', 15), std::string::npos);

    // The driving HUD over it, the world below the split.
    const auto hud = run({"shot", "SYNTH_A.COM", "--at", "400", "--out", path_text(out_ / "d.ppm"), "--size",
                          "320x200", "--fog", "--hud"});
    ASSERT_EQ(hud.status, 0) << hud.err;
    EXPECT_TRUE(hud.err.ends_with("wrote " + path_text(out_ / "d.ppm") + "\n")) << hud.err;
    EXPECT_NE(read_text(out_ / "d.ppm"), read_text(out_ / "c.ppm"));

    const auto no_out = run({"shot", "SYNTH_A.COM", "--at", "500"});
    EXPECT_EQ(no_out.status, 1);
    EXPECT_NE(no_out.err.find("SYNTH_A.COM: area 1, COM 1,"), std::string::npos) << no_out.err;
    EXPECT_TRUE(no_out.err.ends_with("Error: shot needs --out <file.ppm>\n")) << no_out.err;
}

TEST_F(ViewProgram, ViewerDrawsUntilEscapeOnEitherBackendAndEndsTwelveWithoutOne) {
    vantrel::test::Xvfb xvfb;
    ASSERT_TRUE(xvfb.ready()) << vantrel::test::Xvfb::kMissing;
    const fs::path log = out_ / "view.log";
    vantrel::test::Child viewer(VANTREL_GAME_EXE, {"view", "SYNTH_A.COM", "--size", "320x200", "--speed", "300"}, log,
                                {{"VANTREL_DEBUG_TITLE", "1"}});
    // The debug title shows frames a second once the viewer has drawn for a second.
    std::string window_id, title;
    for (int i = 0; i < 300 && title.find(" fps") == std::string::npos; ++i) {
        std::this_thread::sleep_for(50ms);
        window_id = vantrel::test::run("xdotool search --name '^vantrel view' 2>/dev/null | head -n 1");
        while (!window_id.empty() && window_id.back() == '\n') window_id.pop_back();
        if (!window_id.empty()) title = vantrel::test::run("xprop -id " + window_id + " WM_NAME 2>/dev/null");
    }
    EXPECT_NE(title.find("vantrel view SYNTH_A.COM | "), std::string::npos) << title;
    EXPECT_NE(title.find(" km at 300 km/h"), std::string::npos) << title;
    vantrel::test::run("xdotool mousemove --window " + window_id + " 10 10 key Escape");
    const std::optional<int> status = viewer.wait(10s);
    ASSERT_TRUE(status) << "the viewer did not leave on Escape";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << read_text(log);
    EXPECT_NE(read_text(log).find("SYNTH_A.COM: area 1, COM 1,"), std::string::npos) << read_text(log);

    // No Vulkan driver: the viewer draws on OpenGL instead, and leaves on Escape as before.
    const ScopedEnv no_driver{"VK_ICD_FILENAMES", path_text(out_ / "none.json")};
    const ScopedEnv software_gl{"LIBGL_ALWAYS_SOFTWARE", "1"};
    {
        const fs::path gl_log = out_ / "view-gl.log";
        vantrel::test::Child on_gl(VANTREL_GAME_EXE, {"view", "SYNTH_A.COM", "--size", "320x200"}, gl_log,
                                   {{"VANTREL_DEBUG_TITLE", "1"}});
        std::string gl_title;
        for (int i = 0; i < 300 && gl_title.find(" fps") == std::string::npos; ++i) {
            std::this_thread::sleep_for(50ms);
            window_id = vantrel::test::run("xdotool search --name '^vantrel view' 2>/dev/null | head -n 1");
            while (!window_id.empty() && window_id.back() == '\n') window_id.pop_back();
            if (!window_id.empty()) gl_title = vantrel::test::run("xprop -id " + window_id + " WM_NAME 2>/dev/null");
        }
        EXPECT_NE(gl_title.find(" km at "), std::string::npos) << gl_title;
        vantrel::test::run("xdotool mousemove --window " + window_id + " 10 10 key Escape");
        const std::optional<int> gl_status = on_gl.wait(10s);
        ASSERT_TRUE(gl_status) << "the viewer on OpenGL did not leave on Escape";
        EXPECT_TRUE(WIFEXITED(*gl_status) && WEXITSTATUS(*gl_status) == 0) << read_text(gl_log);
        EXPECT_NE(read_text(gl_log).find("graphics: Backends(VULKAN) unavailable ("), std::string::npos)
            << read_text(gl_log);
        EXPECT_NE(read_text(gl_log).find(") (Gl)\n"), std::string::npos) << read_text(gl_log);
    }
    // Vulkan alone, without its driver: the window opens, its graphics do not.
    const ScopedEnv vulkan_only{"VANTREL_GPU_BACKEND", "vulkan"};
    const auto failed = run({"view", "SYNTH_A.COM", "--size", "320x200"});
    EXPECT_EQ(failed.status, 12) << failed.err;
    EXPECT_NE(failed.err.find("GPU init failed: "), std::string::npos) << failed.err;
    EXPECT_NE(failed.err.find("Error: graphics could not start"), std::string::npos) << failed.err;
}

}  // namespace
}  // namespace vantrel::view
