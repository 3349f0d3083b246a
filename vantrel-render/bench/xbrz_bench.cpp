// Speed of xbrz::scale_rgb on a 256 × 256 picture of pixel art, at factors 2, 3 and 4, in
// megapixels per second of source and of output.
//
//   vantrel_render_bench [--write-ppm=PATH] [benchmark flags]
//
// --write-ppm writes the picture as a binary PPM first, so other scalers can be timed on the
// same pixels.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/xbrz/xbrz.hpp"

namespace {

using vantrel::xbrz::Rgb;

constexpr std::size_t side = 256;

// Flat areas, outlined discs, diagonal and shallow lines, a checker patch and a dithered
// gradient: the kinds of edges sprite art has, in a 12-colour palette.
std::vector<Rgb> pixel_art() {
    const Rgb palette[12] = {{20, 24, 38},   {54, 70, 120},  {96, 140, 210}, {240, 240, 232},
                             {210, 60, 50},  {250, 170, 40}, {60, 150, 70},  {30, 90, 40},
                             {130, 80, 50},  {200, 150, 110}, {120, 120, 130}, {0, 0, 0}};
    std::vector<Rgb> px(side * side);
    for (std::size_t y = 0; y < side; ++y)
        for (std::size_t x = 0; x < side; ++x) {
            const auto X = static_cast<int>(x), Y = static_cast<int>(y);
            int c = Y < 96 ? 1 + (((X + Y) / 24) & 1) : 6 + ((X / 32 + Y / 40) & 1);
            if (Y >= 96 && Y < 112) c = ((X ^ Y) & 3) == 0 ? 10 : 9;  // dithered band
            for (int k = 0; k < 6; ++k) {
                const int cx = 30 + 42 * k, cy = 150 + (k % 3) * 30, r = 10 + 3 * k;
                const int d = (X - cx) * (X - cx) + (Y - cy) * (Y - cy);
                if (d < r * r) c = d > (r - 2) * (r - 2) ? 11 : 4 + (k % 2);
            }
            if (X - 2 * Y / 3 > 60 && X - 2 * Y / 3 < 63) c = 3;   // shallow line
            if (X + Y > 300 && X + Y < 303) c = 0;                 // diagonal line
            if (X > 200 && Y > 20 && Y < 60 && ((X / 4 + Y / 4) & 1)) c = 8;  // checker
            px[y * side + x] = palette[c];
        }
    return px;
}

const std::vector<Rgb>& picture() {
    static const std::vector<Rgb> px = pixel_art();
    return px;
}

void scale_rgb(benchmark::State& state) {
    const auto f = static_cast<std::size_t>(state.range(0));
    const auto& px = picture();
    (void)vantrel::xbrz::scaler_for(f);  // the coverage lists are built once per process
    for (auto _ : state) benchmark::DoNotOptimize(vantrel::xbrz::scale_rgb(px, side, side, f));
    const auto frames = static_cast<double>(state.iterations());
    const double source = static_cast<double>(side * side) / 1e6;
    state.counters["src_Mpx/s"] = benchmark::Counter(frames * source, benchmark::Counter::kIsRate);
    state.counters["out_Mpx/s"] =
        benchmark::Counter(frames * source * static_cast<double>(f * f), benchmark::Counter::kIsRate);
}
BENCHMARK(scale_rgb)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

bool write_ppm(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    std::fprintf(f, "P6\n%zu %zu\n255\n", side, side);
    const auto& px = picture();
    const bool ok = std::fwrite(px.data(), 3, px.size(), f) == px.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--write-ppm=")) {
            const std::string path(arg.substr(12));
            if (!write_ppm(path)) {
                std::fprintf(stderr, "cannot write %s\n", path.c_str());
                return 1;
            }
        } else {
            rest.push_back(argv[i]);
        }
    }
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    if (benchmark::ReportUnrecognizedArguments(n, rest.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
