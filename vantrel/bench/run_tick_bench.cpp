// A stage run of the synthetic game started headless (no window, no sound, the first scene
// an empty one) and stepped by Run::tick with the tests' driver on the levers, from the start
// through the first stations: microseconds and heap allocations per tick, counted by the
// engine benchmarks' allocation counter, against the 33 ms tick.
//
//   vantrel_run_tick_bench [ticks]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "alloc_counter.hpp"
#include "vantrel/formats/cg_art.hpp"
#include "vantrel/formats/tbl_rom.hpp"
#include "vantrel/play/run.hpp"
#include "vantrel/testkit/drive_stage.hpp"
#include "vantrel/testkit/environment.hpp"
#include "vantrel/testkit/synthetic_game.hpp"

// Measures whole game ticks by playing a synthetic stage with an automatic driver. The game is
// built and written to a temporary folder, its art, tables and input are loaded, and everything is
// moved into the resources that Run::start takes over. Each loop pass asks the driver for lever
// positions from the current drive state, hands them to the run and times one tick. The samples
// then give the mean, median, 99th percentile and maximum.
int main(int argc, char** argv) {
    using namespace vantrel;
    const long ticks = argc > 1 ? std::max(1L, std::strtol(argv[1], nullptr, 10)) : 6000;
    testkit::TempDir dir;
    testkit::SyntheticGame game = testkit::playable_game();
    // This has to come before write_to and exe_bytes, so that the files on disk and the image
    // parsed in memory come from the same changed executable.
    testkit::make_stage0_drivable(game.exe);
    game.write_to(dir.path());
    const auto files = game.data_files();
    auto cg = CgArt::parse(files.at("cg.rom"));
    auto tbl = read_tbl_rom(files.at("tbl.rom"));
    const testkit::Bytes exe = game.exe_bytes();
    const auto image = PeImage::parse(exe);
    input::InputOptions options;
    options.no_pads = true;
    auto in = input::Input::make(*image, 0, options);
    if (!cg || !tbl || !image || !in) return 1;
    play::RunResources res{play::game_dirs_at(dir.path()), sprites::SpriteBank::load(*cg, std::move(*tbl)),
                           sprites::SpriteLayer{}, unpack_save({}, std::nullopt), std::move(*in), std::nullopt,
                           nullptr, script::InputRecorder{}};
    play::RunSetup setup;
    setup.playback = play::PlaybackGates::allowed();
    play::RunStartOptions start;
    // Handing back an empty scene keeps scene building out of the start.
    start.build_scene = [](const play::SceneRequest&) -> std::expected<scene::Scene, Error> { return scene::Scene{}; };
    auto run = play::Run::start(std::move(res), setup, start);
    if (!run) {
        std::fprintf(stderr, "%s\n", run.error().error.short_form().c_str());
        return 1;
    }
    play::Run& r = **run;
    std::vector<double> micros;
    std::vector<std::uint64_t> allocs;
    // Reserving up front means that storing samples never reallocates between ticks.
    micros.reserve(static_cast<std::size_t>(ticks));
    allocs.reserve(static_cast<std::size_t>(ticks));
    // The run may end before the requested count, so the figures below divide by the samples
    // taken, not by ticks.
    for (long i = 0; i < ticks && !r.run_over; ++i) {
        const engine::DriveInput d = testkit::test_driver(*r.drive);
        // Only the two lever notches are taken from the driver; the first three arguments stay
        // zero. This must be set before tick, which runs on the input stored in the run.
        r.drive_input = engine::DriveInput::make(0, 0, 0, d.power_notch(), d.brake_notch());
        bench::reset_allocation_count();
        const auto t0 = std::chrono::steady_clock::now();
        bench::count_allocations(true);
        // The result is kept and checked only after counting and timing stop, so the error path
        // costs the sample nothing.
        const auto ticked = r.tick();
        bench::count_allocations(false);
        const auto t1 = std::chrono::steady_clock::now();
        if (!ticked) {
            std::fprintf(stderr, "tick %ld: %s\n", i, ticked.error().short_form().c_str());
            return 1;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        allocs.push_back(bench::allocations_counted());
    }
    std::vector<double> sorted = micros;
    std::sort(sorted.begin(), sorted.end());
    double sum = 0;
    for (double m : micros) sum += m;
    std::uint64_t alloc_sum = 0, alloc_max = 0;
    for (std::uint64_t a : allocs) {
        alloc_sum += a;
        alloc_max = std::max(alloc_max, a);
    }
    const double n = static_cast<double>(micros.size());
    // For 6000 samples the median is sorted index 3000 and the 99th percentile index 5940.
    // Truncating n × 0.99 keeps that index below the sample count.
    std::printf("ticks %zu, station %llu: mean %.1f us, median %.1f us, p99 %.1f us, max %.1f us (budget 33000 us)\n",
                micros.size(), static_cast<unsigned long long>(r.drive->rules.station_index), sum / n,
                sorted[sorted.size() / 2], sorted[static_cast<std::size_t>(n * 0.99)], sorted.back());
    std::printf("heap allocations per tick: mean %.2f, max %llu\n", static_cast<double>(alloc_sum) / n,
                static_cast<unsigned long long>(alloc_max));
    return 0;
}
