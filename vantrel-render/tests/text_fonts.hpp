#pragma once
// Fonts of the text tests: the tiny fonts that make_test_fonts.py writes at test time (in the
// Windows build, the Linux side before the tests), and a fake face for what FreeType refuses to
// load.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/outside_tools.hpp"
#include "vantrel/testkit/shared_fixture.hpp"
#include "vantrel/text/font.hpp"

namespace vantrel::text::test {

// boxes.otf, ao.ttf and one.otf (see make_test_fonts.py for their glyphs), parsed.
struct TestFonts {
    testkit::TempDir dir;
    FontChain boxes = make("boxes.otf");
    FontChain ao = make("ao.ttf");
    FontChain one = make("one.otf");

    TestFonts() = default;

private:
    FontChain make(const std::string& name) {
        if (!std::filesystem::exists(dir / name)) write_all();
        auto chain = load_font_file(dir / name);
        if (!chain) throw std::runtime_error(name + ": " + to_string(chain.error()));
        return std::move(*chain);
    }
    void write_all() {
#ifdef _WIN32
        // The Windows build has no python3: the Linux side has made them (make_test_fonts.py).
        for (const char* name : {"boxes.otf", "ao.ttf", "one.otf", "huge.ttf"})
            std::filesystem::copy_file(testkit::linux_made_file(name), dir / name);
#else
        testkit::require_python_module("fontTools");
        const std::string script = std::string(VANTREL_SOURCE_DIR) + "/vantrel-render/tests/make_test_fonts.py";
        int status = -1;
        const std::string out = testkit::run_command(
            "/usr/bin/python3 '" + script + "' '" + dir.path().string() + "' 2>&1", &status);
        if (status != 0 || out != "ok\n") throw std::runtime_error("make_test_fonts.py failed: " + out);
#endif
    }
};

inline testkit::SharedFixture<TestFonts>& test_fonts() {
    static testkit::SharedFixture<TestFonts> fixture;
    return fixture;
}

// A face of hand-set glyphs: no horizontal metrics unless given, every glyph a filled box.
class FakeFace final : public FontFace {
public:
    struct Glyph {
        std::uint32_t width = 0, height = 0;
        std::int32_t xmin = 0, ymin = 0;
        float advance = 0.0f;  // at size 1; scaled linearly, like the boxes
    };
    FakeFace(std::map<char32_t, Glyph> glyphs, std::optional<HorizontalMetrics> metrics = std::nullopt)
        : glyphs_(std::move(glyphs)), metrics_(metrics) {}

    std::uint32_t glyph_index(char32_t ch) const override {
        std::uint32_t i = 1;
        for (const auto& [c, g] : glyphs_) {
            if (c == ch) return i;
            ++i;
        }
        return 0;
    }
    std::optional<HorizontalMetrics> horizontal_metrics() const override { return metrics_; }
    GlyphRaster rasterize(std::uint32_t glyph, float size) const override {
        const Glyph* g = find(glyph);
        if (!g) return {};
        GlyphRaster r;
        r.width = g->width;
        r.height = g->height;
        r.xmin = g->xmin;
        r.ymin = g->ymin;
        r.advance = g->advance * size;
        r.coverage.assign(std::size_t{g->width} * g->height, 255);
        return r;
    }
    float advance(std::uint32_t glyph, float size) const override {
        const Glyph* g = find(glyph);
        return g ? g->advance * size : 0.0f;
    }

private:
    const Glyph* find(std::uint32_t glyph) const {
        std::uint32_t i = 1;
        for (const auto& [c, g] : glyphs_) {
            if (i == glyph) return &g;
            ++i;
        }
        return nullptr;
    }
    std::map<char32_t, Glyph> glyphs_;
    std::optional<HorizontalMetrics> metrics_;
};

// The raster's rows as text, '#' for any ink: for messages and shape checks.
inline std::string picture(const std::vector<std::uint8_t>& coverage, std::size_t width) {
    std::string s;
    for (std::size_t i = 0; i < coverage.size(); ++i) {
        s += coverage[i] ? '#' : '.';
        if ((i + 1) % width == 0) s += '\n';
    }
    return s;
}

}  // namespace vantrel::text::test
