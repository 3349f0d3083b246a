// The per-tick and per-frame cost of the cab view's weather (fifty drops in the wide view, the
// wiper and the three snow layers) and of the result replay's world: microseconds a call.

#include <benchmark/benchmark.h>

#include "vantrel/effects/effect_lists.hpp"
#include "vantrel/engine/drive.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/hud/screens/result_replay.hpp"
#include "vantrel/testkit/synth_exe.hpp"
#include "vantrel/testkit/world_models.hpp"
#include "vantrel/front/weather/weather.hpp"
#include "vantrel/world/assets.hpp"

namespace {

using namespace vantrel;

// The drop frames, the snow model and twenty scenery models on two pages.
world::WorldAssets scene() {
    // The rects carry the numbers 5 and 6 that the quads and boxes below name, so a model added
    // here needs a rect with its number.
    world::WorldAssets assets;
    TexRom rom;
    rom.rects = {{5, 0, 16, 32, 63, 63}, {6, 1, 0, 0, 255, 255}};
    rom.pages = {testkit::solid_page(256, 256, 1), testkit::solid_page(256, 256, 2)};
    store_scene_pages(assets, rom);
    std::vector<Parts> models;
    for (std::int16_t id : {101, 102, 103, 104}) models.push_back({id, {testkit::flat_quad(5, 0, 256, 0, 0, 256)}});
    models.push_back({2270, {testkit::flat_quad(6, 0, 256, 0, 0, 256)}});
    // Ids 30 to 49 are the twenty scenery models; BM_ResultScene picks its pieces from this range,
    // so the two must change together.
    for (std::int16_t id = 30; id < 50; ++id) models.push_back({id, testkit::upright_box(5, 256)});
    build_model_map(assets, std::move(models));
    return assets;
}

// Builds an overlay from the tables of a synthetic executable. The stage picks the weather: the
// callers pass 5 for drops with a wiper and 0 for snow.
weather::WeatherOverlay overlay(std::uint64_t stage) {
    const testkit::SynthExe exe;
    const testkit::Bytes bytes = exe.bytes();
    auto image = PeImage::parse(bytes);
    auto o = weather::WeatherTables::load(*image, stage, true);
    return std::move(*o);
}

weather::WeatherDrive raining() {
    weather::WeatherDrive d;
    d.rain = 250;
    d.rain_count = 1;
    d.phase = engine::DrivePhase::Driving;
    return d;
}

void BM_WeatherUpdate(benchmark::State& state) {
    weather::WeatherOverlay o = overlay(5);  // drops and wiper 0
    // The one update with true runs before the timing; the loop passes false, so the figure is
    // that of the ticks that follow it.
    o.update(raining(), true);
    const weather::WeatherDrive d = raining();
    for (auto _ : state) {
        o.update(d, false);
        benchmark::DoNotOptimize(o.drops.data());
    }
    // Shows how many drops the timed updates worked on, so a time can be read against the load.
    state.counters["drops"] = static_cast<double>(o.drops.size());
}
BENCHMARK(BM_WeatherUpdate)->Unit(benchmark::kMicrosecond);

void BM_WeatherDraw(benchmark::State& state) {
    const world::WorldAssets assets = scene();
    // Drops with the wiper, and snow with its wiper: every part of the drawing.
    weather::WeatherOverlay rain = overlay(5), snow = overlay(0);
    // Both overlays get one update before drawing; the loop then draws that same state again and
    // again without advancing it.
    rain.update(raining(), true);
    snow.update(raining(), true);
    effects::EffectLists out;
    for (auto _ : state) {
        // Without this the lists would grow with every iteration and the time would depend on the
        // iteration count.
        out.clear();
        rain.draw(assets, 0, 1.5f, 0.5f, out);
        snow.draw(assets, 0, 1.5f, 0.5f, out);
        benchmark::DoNotOptimize(out.colour.data());
    }
}
BENCHMARK(BM_WeatherDraw)->Unit(benchmark::kMicrosecond);

void BM_ResultScene(benchmark::State& state) {
    const world::WorldAssets assets = scene();
    // Each set gets 40 pieces of five model ids. The first id cycles through 30 to 49 (i = 25
    // gives 35) and the others are 31 to 34, so every id has a model in scene().
    screens::PieceSetList sets(22);
    for (auto& set : sets)
        for (std::uint32_t i = 0; i < 40; ++i) set.push_back({{30 + i % 20, 31, 32, 33, 34}, 0, 0.8f});
    screens::ReplayInputs in;
    // A steady fall in 200 samples from 40.0 by 0.2: sample 100 is 20.0 and the last, 199, is 0.2,
    // just above zero.
    for (int i = 0; i < 200; ++i) in.stop_record.record(40.0f - 0.2f * static_cast<float>(i));
    in.stage = 18;
    in.station = 15;
    in.pair_a = true;
    in.arrival = true;
    // Created once outside the loop, so only the building of the scene is timed.
    const screens::ResultReplay replay = screens::ResultReplay::create(in, ResultCameraTables{}, sets);
    // Declared outside the loop, so one geometry object serves all the iterations and its instance
    // count can be read afterwards.
    world::FrameGeometry g;
    for (auto _ : state) {
        build_result_scene(replay, g, assets, 0.5f);
        benchmark::DoNotOptimize(g.batches.data());
    }
    state.counters["instances"] = static_cast<double>(g.instances);
}
BENCHMARK(BM_ResultScene)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
