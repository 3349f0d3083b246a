// Seconds per language change: render_catalogue_parts_for_locale over a synthetic catalogue of
// 120 overrides and 360 parts (lettering of the testkit's alphabet in rings, shadows, panels and
// dot grids; parts in groups, shared groups and outline votes) with the built-in font at canvas
// multiple 3, on 1, 2, 4 and 8 threads; and the same with a font of plain boxes, which needs no
// rasteriser.
//
//   vantrel_catalogue_bench [benchmark flags]
//
// Read the wall-clock ("real") times.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vantrel/formats/cg_art.hpp"
#include "vantrel/par/map.hpp"
#include "vantrel/testkit/art_bank.hpp"
#include "vantrel/testkit/lettering_art.hpp"
#include "vantrel/text/catalogue_parts.hpp"

namespace {

using namespace vantrel;

struct Catalogue {
    sprites::SpriteBank bank;
    std::vector<text::CatalogueOverride> overrides;
};

const Catalogue& catalogue() {
    static const Catalogue made = [] {
        const char* words[] = {"HE", "NOTE", "CAB", "LINE", "BOLT", "TIE"};
        std::vector<testkit::LetteringArt> arts;
        for (std::size_t k = 0; k < 120; ++k) {
            testkit::LetteringSpec spec;
            spec.text = words[k % 6];
            spec.stroke = 2 + k % 2;
            spec.style.fill = static_cast<std::uint8_t>(1 + k % 5);
            if (k % 3 != 2) spec.style.outline = testkit::DrawnRing{static_cast<std::uint8_t>(9 + k % 2), 1};
            if (k % 4 == 1) spec.style.shadow = testkit::DrawnShadow{k % 8 == 5, 1, 1, 12};
            if (k % 5 == 3) spec.backdrop = {testkit::BackdropKind::Solid, 20, 0};
            if (k % 5 == 4) spec.backdrop = {testkit::BackdropKind::DotGrid, 21, 22};
            arts.push_back(testkit::draw_lettering(spec));
        }
        std::vector<testkit::PictureRef> refs;
        for (const auto& a : arts) refs.push_back({a.pixels, a.width, a.height});
        const testkit::ArtBank art = testkit::art_bank_of(refs);
        Catalogue c{sprites::SpriteBank::load(*CgArt::parse(art.cg_rom), art.entries), {}};
        for (std::uint16_t k = 0; k < 120; ++k) {
            const std::uint16_t tbl = k;
            const auto w = static_cast<std::uint16_t>(arts[tbl].width), h = static_cast<std::uint16_t>(arts[tbl].height);
            std::vector<lettering::EntryPart> parts(3);
            parts[0].text = "Stop " + std::to_string(k);
            parts[0].shared_group = k % 2 ? "plates" : "boards";
            parts[0].group_outline = true;
            parts[1].text = "Left";
            parts[1].region = lettering::PixelRect{0, 0, static_cast<std::uint16_t>(w / 2), h};
            parts[1].group = "halves";
            parts[2].text = "Right\nside";
            parts[2].region = lettering::PixelRect{static_cast<std::uint16_t>(w / 2), 0, static_cast<std::uint16_t>(w - w / 2), h};
            parts[2].group = "halves";
            parts[2].layout = lettering::PartLayout::Cell;
            c.overrides.push_back({tbl, 0, 0, 0, 0, std::move(parts)});
        }
        return c;
    }();
    return made;
}

// Glyphs drawn as boxes without a rasteriser: the pipeline's own share of the work, beside
// which the built-in font shows what its rasteriser adds (each thread with its own face).
class BoxFont final : public text::TextFont {
public:
    text::LineMetrics line_metrics(float size) const override { return {0.9f * size, -0.2f * size}; }
    text::GlyphRaster rasterize_glyph(char32_t ch, float size) const override {
        text::GlyphRaster g;
        g.advance = char_advance(ch, size);
        if (ch == U' ') return g;
        g.width = static_cast<std::uint32_t>(0.5f * size);
        g.height = static_cast<std::uint32_t>(0.7f * size);
        g.coverage.assign(std::size_t{g.width} * g.height, 255);
        return g;
    }
    float char_advance(char32_t, float size) const override { return 0.6f * size; }
};

void language_change(benchmark::State& state, const text::TextFont& font) {
    const Catalogue& c = catalogue();
    const text::CatalogueFonts fonts{font, nullptr};
    par::ScopedParallelism threads(static_cast<std::size_t>(state.range(0)));
    std::size_t parts = 0;
    for (auto _ : state) {
        const text::TranslationTable table = text::render_catalogue_parts_for_locale(c.bank, c.overrides, fonts, 3);
        parts = 0;
        for (const auto& [key, list] : table.parts) parts += list->size();
        benchmark::DoNotOptimize(parts);
    }
    state.counters["parts"] = static_cast<double>(parts);
}

void BM_LanguageChange(benchmark::State& state) {
    const auto& chain = text::builtin_chain();
    if (!chain) {
        state.SkipWithError(chain.error().c_str());
        return;
    }
    language_change(state, *chain);
}
BENCHMARK(BM_LanguageChange)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kSecond)->UseRealTime();

void BM_LanguageChangeBoxFont(benchmark::State& state) {
    const BoxFont font;
    language_change(state, font);
}
BENCHMARK(BM_LanguageChangeBoxFont)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
