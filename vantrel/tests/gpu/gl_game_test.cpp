// The game on OpenGL (Mesa's llvmpipe) as child processes on the synthetic game: a window whose
// Vulkan has no driver falls to OpenGL with the bring-up's lines, as one that asks for OpenGL
// alone starts on it, and each plays from the attract into stage 0 by keys that xdotool types;
// and the pictures of `play 0 --shot` on OpenGL are Vulkan's, but for rasterisation's rounding
// at a few edges.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <thread>

#include "../run_fixture.hpp"
#include "xvfb_fixture.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/testkit/environment.hpp"
#include "vantrel/testkit/programs.hpp"
#include "vantrel/testkit/synthetic_game.hpp"

namespace vantrel::app {
namespace {

namespace fs = std::filesystem;
using testkit::read_text;
using testkit::ScopedEnv;
using testkit::TempDir;
using namespace std::chrono_literals;

class GlGame : public ::testing::Test {
protected:
    void SetUp() override { game_.game.write_to(game_dir_.path()); }

    play::test::Game game_{testkit::shown_game()};
    TempDir game_dir_, home_, out_;
    ScopedEnv data_{"VANTREL_DATA_DIR", path_text(game_dir_.path())};
    ScopedEnv home_env_{"VANTREL_HOME", path_text(home_.path())};
    ScopedEnv no_log_{"VANTREL_SOUND_LOG", std::nullopt};
    // Mesa's CPU device for OpenGL whatever the machine has, as lavapipe is for Vulkan.
    ScopedEnv software_gl_{"LIBGL_ALWAYS_SOFTWARE", "1"};
};

bool polled_until(const std::function<bool()>& done, int tries, std::chrono::milliseconds pause) {
    for (int i = 0; i < tries; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(pause);
    }
    return done();
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST_F(GlGame, AWindowWithoutAVulkanDriverOrAskingForOpenGlPlaysIntoStageZeroOnIt) {
    vantrel::test::Xvfb xvfb;
    ASSERT_TRUE(xvfb.ready()) << vantrel::test::Xvfb::kMissing;
    const ScopedEnv plain_title{"VANTREL_DEBUG_TITLE", std::nullopt};
    const std::string unavailable_dx12 =
        "graphics: Backends(DX12) unavailable (this build has no Direct3D 12 backend); trying the next backend\n";
    const std::string unavailable_vulkan = "graphics: Backends(VULKAN) unavailable (";
    struct Case {
        const char* what;
        std::optional<std::string> backend;  // VANTREL_GPU_BACKEND
        bool vulkan_driver;
        std::size_t unavailable_lines;  // of each backend before OpenGL, in the window's bring-up
    };
    const Case cases[] = {
        {"no Vulkan driver", std::nullopt, false, 1},
        {"OpenGL asked for", "gl", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home_.path() / "logs");
        const ScopedEnv backend{gpu::backend_env_var, c.backend};
        const ScopedEnv icd{"VK_ICD_FILENAMES",
                            c.vulkan_driver ? std::optional<std::string>() : path_text(out_.path() / "none.json")};
        const fs::path log = out_.path() / "gl-game.log";
        vantrel::test::Child game(VANTREL_GAME_EXE, {"--lang", "en", "--size", "320x240"}, log,
                                  {{"SDL_AUDIODRIVER", "dummy"}});
        const auto said = [&] { return read_text(log); };
        std::string window;
        ASSERT_TRUE(polled_until([&] {
            window = vantrel::test::run_line("xdotool search --name '^Vantrel$' 2>/dev/null");
            return !window.empty();
        }, 300, 100ms)) << said();
        // Enter through the attract, the title and the route selection's first stage. The
        // window is looked up again each time: the one made for Vulkan gives way to OpenGL's.
        const bool in_stage = polled_until([&] {
            window = vantrel::test::run_line("xdotool search --name '^Vantrel$' 2>/dev/null");
            vantrel::test::run("xdotool mousemove --window " + window + " 2 2 key Return");
            return said().find("stage 0 difficulty ") != std::string::npos;
        }, 120, 500ms);
        ASSERT_TRUE(in_stage) << said();
        std::this_thread::sleep_for(2s);  // the stage's intro is drawn by now
        window = vantrel::test::run_line("xdotool search --name '^Vantrel$' 2>/dev/null");
        const auto picture = vantrel::test::XwdPicture::read(vantrel::test::run("xwd -silent -id " + window));
        game.signal(SIGTERM);
        const std::optional<int> status = game.wait(30s);
        ASSERT_TRUE(status) << "the game did not end\n" << said();
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << said();
        const std::string err = said();
        // The early bring-up says its lines too; the window's adds its own after them.
        const std::size_t adapter = err.find("adapter: ");
        ASSERT_NE(adapter, std::string::npos) << err;
        const std::string adapter_line = err.substr(adapter, err.find('\n', adapter) - adapter);
        EXPECT_TRUE(adapter_line.ends_with(" (Gl)")) << adapter_line;
        EXPECT_NE(adapter_line.find("llvmpipe"), std::string::npos) << adapter_line;
        EXPECT_EQ(occurrences(err, unavailable_dx12), 2 * c.unavailable_lines) << err;
        EXPECT_EQ(occurrences(err, unavailable_vulkan), 2 * c.unavailable_lines) << err;
        EXPECT_NE(err.find("graphics: Gl (llvmpipe"), std::string::npos) << err;
        EXPECT_NE(err.find("): fallbacks: 2D layer composed on the CPU (no GPU compositor); world pages through one "
                           "sampler (GL)"),
                  std::string::npos)
            << err;
        // The frame of the stage is no black screen: the synthetic route's dim world and the
        // HUD's marks over it (on Vulkan the same frame lights some 600 of 19,200 samples in
        // 17 colours at 640 x 480).
        ASSERT_TRUE(picture) << "xwd gave no picture";
        std::size_t lit = 0;
        std::set<std::array<int, 3>> colours;
        for (std::uint32_t y = 0; y < picture->height(); y += 2)
            for (std::uint32_t x = 0; x < picture->width(); x += 2) {
                const auto p = picture->pixel(x, y);
                if (!p) continue;
                colours.insert(*p);
                lit += ((*p)[0] + (*p)[1] + (*p)[2]) > 30;
            }
        EXPECT_GT(lit, 100u);
        EXPECT_GE(colours.size(), 8u);
    }
}

// The front end's picture and `play 0` at several ticks and sizes, headless on each backend (EGL
// without a display for OpenGL). At 4:3 the 2D layer fills the frame and the bytes are the same;
// at other shapes it sits at a fractional offset, where the layer's filtered scaling may round
// a channel of a few edge pixels one step apart (measured: 4 pixels of 1280 x 800).
TEST_F(GlGame, ShotsOnOpenGlAreVulkansFrameForFrame) {
    struct Shot {
        const char* what;
        std::vector<std::string> args;  // before --shot
        std::uint64_t tick;
        std::uint32_t width, height;
        int step = 0;               // the largest difference of a channel allowed
        std::size_t pixels = 0;     // how many pixels may differ by it
    };
    const Shot shots[] = {
        {"the front end", {}, 60, 320, 240},
        {"the stage's intro", {"play", "0"}, 30, 320, 240},
        {"the drive under way, 16:10", {"play", "0"}, 300, 320, 200},
        {"further down the line, large", {"play", "0"}, 900, 1280, 800, 1, 16},
    };
    for (const Shot& s : shots) {
        SCOPED_TRACE(s.what);
        std::array<std::string, 2> pictures;
        for (std::size_t b = 0; b < 2; ++b) {
            const ScopedEnv backend{gpu::backend_env_var, b == 0 ? "vulkan" : "gl"};
            const fs::path out = out_.path() / fmt::format("shot-{}.ppm", b);
            std::vector<std::string> args = s.args;
            for (const std::string& a : {std::string("--shot"), fmt::format("{}:{}", s.tick, path_text(out)),
                                         std::string("--size"), fmt::format("{}x{}", s.width, s.height),
                                         std::string("--lang"), std::string("en")})
                args.push_back(a);
            const auto ran = testkit::run_program(VANTREL_GAME_EXE, args);
            ASSERT_EQ(ran.status, 0) << ran.err;
            EXPECT_NE(ran.err.find(b == 0 ? "graphics: Vulkan (" : "graphics: Gl ("), std::string::npos) << ran.err;
            pictures[b] = read_text(out);
        }
        const std::string head = fmt::format("P6\n{} {}\n255\n", s.width, s.height);
        ASSERT_EQ(pictures[0].size(), head.size() + std::size_t{s.width} * s.height * 3);
        ASSERT_TRUE(pictures[0].starts_with(head));
        ASSERT_EQ(pictures[1].size(), pictures[0].size());
        std::set<std::string> colours;
        for (std::size_t i = head.size(); i < pictures[0].size(); i += 3) colours.insert(pictures[0].substr(i, 3));
        EXPECT_GT(colours.size(), 4u) << "nothing drawn to compare";
        std::size_t differ = 0;
        int largest = 0;
        for (std::size_t i = head.size(); i + 3 <= pictures[0].size(); i += 3) {
            int here = 0;
            for (std::size_t k = i; k < i + 3; ++k)
                here = std::max(here, std::abs(static_cast<unsigned char>(pictures[0][k]) -
                                               static_cast<unsigned char>(pictures[1][k])));
            differ += here != 0;
            largest = std::max(largest, here);
        }
        EXPECT_LE(largest, s.step) << differ << " pixels differ between Vulkan and OpenGL";
        EXPECT_LE(differ, s.pixels) << "pixels differ between Vulkan and OpenGL, by up to " << largest;
    }
}

}  // namespace
}  // namespace vantrel::app
