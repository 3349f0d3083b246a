// Goldens of the synthetic screens: compose_full of every screen against committed SHA-256s,
// with a PPM of each written beside the test program (screens/) for review, and the digests
// found in screens/<family>.txt (the golden file's lines). The digests are taken by sha256sum
// over the raw canvases: several hundred megabytes, which the sanitizer build's own SHA-256
// would take minutes over.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "screen_fonts.hpp"
#include "vantrel/base/hex.hpp"
#include "vantrel/formats/sha256.hpp"
#include "vantrel/sprites/compositor.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/synth_screens.hpp"

namespace vantrel::sprites {
namespace {

// Over a grey and white checkerboard, so that transparency shows.
void write_ppm(const std::filesystem::path& path, std::span<const std::uint8_t> rgba, std::size_t w, std::size_t h) {
    std::string bytes = fmt::format("P6\n{} {}\n255\n", w, h);
    const std::size_t head = bytes.size();
    bytes.resize(head + w * h * 3);
    char* out = bytes.data() + head;
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint8_t* p = rgba.data() + (y * w + x) * 4;
            const std::uint32_t under = ((x / 8 + y / 8) % 2) ? 200 : 255;
            for (int c = 0; c < 3; ++c)
                *out++ = static_cast<char>((p[c] * std::uint32_t{p[3]} + under * (255u - p[3])) / 255u);
        }
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

const std::map<std::string, std::string>& goldens() {
    static const auto table = [] {
        std::ifstream in(std::string(VANTREL_SOURCE_DIR) + "/vantrel-render/tests/data/compose_goldens.txt");
        std::map<std::string, std::string> g;
        std::string name, digest;
        while (in >> name >> digest) g[name] = digest;
        return g;
    }();
    return table;
}

class ComposeScreens : public testing::TestWithParam<std::string> {};

TEST_P(ComposeScreens, EveryScreenComposesToItsGolden) {
    const auto* fonts = text::test::test_fonts().get();
    ASSERT_TRUE(fonts) << text::test::test_fonts().error();
    const auto screens = testkit::synth_screens(text::test::screen_fonts(*fonts), {0, 37, 101}, GetParam());
    ASSERT_EQ(screens.size(), 12u);
    std::filesystem::create_directories("screens");
    std::string files;
    for (const auto& screen : screens) {
        auto canvas = screen.layer.new_canvas();
        const auto snap = screen.layer.snapshot(*screen.bank);
        compose_full(snap.get(), *screen.bank, canvas);
        const std::string raw = "screens/" + screen.name + ".rgba";
        std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(canvas.data()),
                                                   static_cast<std::streamsize>(canvas.size()));
        files += " '" + raw + "'";
        write_ppm("screens/" + screen.name + ".ppm", canvas, screen.layer.canvas_width(), screen.layer.canvas_height());
    }
#ifdef _WIN32
    // No sha256sum here: the digests of the formats library, which equal sha256sum's (its tests
    // compare them on Linux), in sha256sum's lines.
    std::string listed;
    for (const auto& screen : screens) {
        const std::string raw = "screens/" + screen.name + ".rgba";
        listed += to_hex(sha256(testkit::read_file(raw))) + "  " + raw + "\n";
    }
    std::istringstream sums(listed);
#else
    int status = -1;
    std::istringstream sums(testkit::run_command("sha256sum" + files, &status));
    ASSERT_EQ(status, 0);
#endif
    std::ofstream found("screens/" + GetParam() + ".txt");
    std::string digest, path;
    std::size_t checked = 0;
    while (sums >> digest >> path) {
        const std::string name = path.substr(8, path.size() - 8 - 5);  // screens/NAME.rgba
        std::filesystem::remove(path);
        found << name << ' ' << digest << '\n';
        ++checked;
        const auto it = goldens().find(name);
        if (it == goldens().end())
            ADD_FAILURE() << name << " has no golden";
        else
            EXPECT_EQ(digest, it->second) << name;
    }
    EXPECT_EQ(checked, screens.size());
}

INSTANTIATE_TEST_SUITE_P(Families, ComposeScreens, testing::ValuesIn(testkit::screen_families()),
                         [](const testing::TestParamInfo<std::string>& p) { return p.param; });

}  // namespace
}  // namespace vantrel::sprites
