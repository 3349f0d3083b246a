// The English staff roll at the start of an ending, on the main thread: the analysis of the
// credit sprites and the fit search, over a synthetic roll of 60 credits (120 sprites, a name
// and a role part each) measured with the built-in font. "lowered" has one credit of four names
// that fits only some steps below the measured name size.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "vantrel/formats/cg_art.hpp"
#include "vantrel/play/staff_roll.hpp"
#include "vantrel/testkit/art_bank.hpp"
#include "vantrel/text/font.hpp"
#include "vantrel/text/renderer.hpp"

namespace {

using namespace vantrel;
using play::StaffGroup;

// Two sprites belong to a credit, so 60 credits make the 120 pictures, entries and part lists that
// make_roll builds.
constexpr std::size_t kCredits = 60;
// The pictures' art numbers start here: picture i has number 0x300 + i, which ties the bank's
// entries to the keys of the parts map and the ids in the groups.
constexpr std::uint16_t kFirstArt = 0x300;

// Lives on the heap because make_roll takes the measure from the bank inside it; handing the
// pointer back leaves that bank at the same address.
struct Roll {
    sprites::SpriteBank bank;
    std::map<std::uint16_t, std::vector<lettering::EntryPart>> parts;
    std::vector<StaffGroup> full;
    std::optional<play::StaffMeasure> measure;
};

// Paints a 320 × 48 picture of index 1 with two striped blocks, one on either side of x = 160,
// where make_roll splits the name region from the role region. The name block starts at row 8, so
// name_rows must stay at 40 or below to remain inside the 48 rows.
std::vector<std::uint8_t> credit_art(std::size_t name_rows) {
    std::vector<std::uint8_t> px(320 * 48, 1);
    for (std::size_t y = 8; y < 8 + name_rows; ++y)
        for (std::size_t x = 12; x < 140; x += 2) px[y * 320 + x] = 7;
    for (std::size_t y = 14; y < 26; ++y)
        for (std::size_t x = 170; x < 300; x += 3) px[y * 320 + x] = 9;
    return px;
}

std::unique_ptr<Roll> make_roll(bool lowered) {
    std::vector<std::vector<std::uint8_t>> pictures;
    // The name heights cycle through 24 to 28 rows, so the analysis does not meet one identical
    // picture 120 times.
    for (std::size_t i = 0; i < 2 * kCredits; ++i) pictures.push_back(credit_art(24 + i % 5));
    std::vector<testkit::PictureRef> refs;
    for (const auto& p : pictures) refs.push_back({p, 320, 48});
    const testkit::ArtBank art = testkit::art_bank_of(refs);
    auto cg = CgArt::parse(art.cg_rom);
    // Blank entries fill 0 to 0x2FF first, so the first picture's entry lands at index kFirstArt.
    std::vector<ArtEntry> entries(kFirstArt);
    entries.insert(entries.end(), art.entries.begin(), art.entries.end());
    auto roll = std::make_unique<Roll>();
    roll->bank = sprites::SpriteBank::load(*cg, std::move(entries));
    auto chain = text::font_from_bytes(text::builtin_font_bytes());
    roll->bank.set_body_font(std::make_shared<const text::TextRenderer>(std::make_shared<const text::FontChain>(*chain)));
    // Taken after the body font is set, since it asks for the Body choice; run skips the benchmark
    // when it comes back empty.
    roll->measure = play::bank_measure(roll->bank, lettering::FontChoice::Body);
    for (std::size_t c = 0; c < kCredits; ++c) {
        StaffGroup g{2 * c, {}};
        for (std::size_t k = 0; k < 2; ++k) {
            // Credit c owns two neighbouring numbers: c = 30 gives 0x33C and 0x33D.
            const auto id = static_cast<std::uint16_t>(kFirstArt + 2 * c + k);
            lettering::EntryPart name, role;
            name.shared_group = "ending.name";
            name.text = "Staff Member " + std::to_string(c) + (k == 0 ? "" : " · Second Person");
            name.kanji = k == 0 ? "山田太郎" : "山田太郎 · 佐藤花子";
            // Only the first sprite of credit 30 gets the long line, and its kanji is removed, so
            // a single entry sets the lowered case apart from the plain one.
            if (lowered && c == 30 && k == 0) name.text = "Ann Lee · Bo Kim · Cy Doe · Di Ray";
            if (lowered && c == 30 && k == 0) name.kanji.reset();
            name.region = lettering::PixelRect{0, 0, 160, 48};
            role.shared_group = "ending.role";
            role.text = "Sound design and music direction " + std::to_string(c);
            role.region = lettering::PixelRect{160, 0, 160, 48};
            roll->parts[id] = {name, role};
            g.items.push_back({id, 120, static_cast<std::uint16_t>(k == 0 ? 40 : 380)});
        }
        roll->full.push_back(std::move(g));
    }
    return roll;
}

void run(benchmark::State& state, bool lowered) {
    const auto roll = make_roll(lowered);
    if (!roll->measure) {
        state.SkipWithError("no text renderer");
        return;
    }
    // Worked out once before the loop, so the timing covers only the build and the fit.
    const auto credits = play::staff_credits(roll->full, {});
    float size = 0;
    bool fits = false;
    for (auto _ : state) {
        auto text = play::StaffRollText::build(roll->bank, roll->parts, roll->full, {}, lettering::FontChoice::Body,
                                               "({kanji})");
        // A failed build short-circuits here and counts as no fit, with size 0 below; the measure
        // was checked before the loop.
        fits = text && play::StaffRoll::fits(*text, *roll->measure, credits);
        size = text ? text->name_size : 0;
        benchmark::DoNotOptimize(fits);
    }
    // The counters report the last iteration's result, so a run whose fit failed shows up as 0
    // beside its time.
    state.counters["fits"] = fits ? 1 : 0;
    state.counters["name_size"] = size;
    state.counters["credits"] = static_cast<double>(credits.size());
}

void BM_StaffRollAnalysisAndFit(benchmark::State& state) { run(state, false); }
void BM_StaffRollAnalysisAndFitLowered(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_StaffRollAnalysisAndFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StaffRollAnalysisAndFitLowered)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
