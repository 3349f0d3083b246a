// The setup screen's frame while an import runs, at 1920 × 1080: the whole canvas, the board
// resized to the scale and every text rasterised afresh, as each frame does. Milliseconds a
// frame.

#include <benchmark/benchmark.h>

#include "vantrel/english/locale/fonts.hpp"
#include "vantrel/import/setup/setup_screen.hpp"

namespace {

using namespace vantrel;

// A board of the embedded one's size (1232 × 264) with a ramp and soft edges.
image::RgbaImage board() {
    image::RgbaImage b{{}, 1232, 264};
    b.pixels.reserve(std::size_t{b.width} * b.height * 4);
    for (std::uint32_t y = 0; y < b.height; ++y)
        for (std::uint32_t x = 0; x < b.width; ++x)
            b.pixels.insert(b.pixels.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                                             static_cast<std::uint8_t>(x ^ y),
                                             static_cast<std::uint8_t>(x < 8 || y < 8 ? 128 : 255)});
    return b;
}

void BM_SetupImportingFrame(benchmark::State& state) {
    setup::SetupServices services;
    services.drive_letters = false;
    auto fonts = locale::fonts();
    if (!fonts) {
        state.SkipWithError("no built-in fonts");
        return;
    }
    setup::SetupScreen screen(1920, 1080, false, locale::UiStrings("en", std::nullopt), std::move(*fonts), board(),
                              std::move(services));
    auto progress = std::make_shared<setup::SharedProgress>();
    progress->replace(ImportProgress{"install/Program_Executable_Files/DATA/ROUTE07.BIN", 123456789, 654321000});
    screen.set_state_for_test(setup::setup_state::Importing{progress, nullptr, false});
    for (auto _ : state) {
        std::vector<std::uint8_t> canvas = screen.draw_frame();
        benchmark::DoNotOptimize(canvas.data());
    }
}
BENCHMARK(BM_SetupImportingFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
