// Decoding speed of the movie decoders over an ffmpeg-made test stream.
//
// The stream is VANTREL_BENCH_MOVIE when set; otherwise ten seconds of 176 × 144 video with
// two B pictures between anchors and layer II sound are made with ffmpeg in the temporary
// folder. Compare with: ffmpeg -threads 1 -benchmark -i <movie> -map 0:v -f null -

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "vantrel/mpeg/movie.hpp"

namespace {

using vantrel::mpeg::Movie;

const std::vector<std::uint8_t>& movie_bytes() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::filesystem::path path;
        if (const char* env = std::getenv("VANTREL_BENCH_MOVIE")) {
            path = env;
        } else {
            path = std::filesystem::temp_directory_path() / "vantrel_bench_movie.mpg";
            if (!std::filesystem::exists(path)) {
                // A fixed command line with a fixed path: nothing from outside goes into it.
                const std::string command =
                    "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=176x144:rate=25 "
                    "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 10 -c:v mpeg1video "
                    "-bf 2 -g 10 -c:a mp2 -b:a 192k -f mpeg '" + path.string() + "'";
                if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg failed");
            }
        }
        std::ifstream in(path, std::ios::binary);
        std::fprintf(stderr, "movie: %s\n", path.c_str());
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    }();
    return bytes;
}

void decode_video(benchmark::State& state, bool rgba) {
    const auto& bytes = movie_bytes();
    std::int64_t pictures = 0;
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        auto movie = Movie::open(bytes);
        if (!movie) {
            state.SkipWithError(movie.error().message().c_str());
            return;
        }
        for (;;) {
            auto p = movie->video.next_picture();
            if (!p) continue;
            if (!*p) break;
            if (rgba) (*p)->to_rgba(out);
            benchmark::DoNotOptimize((*p)->y.data());
            movie->video.recycle(std::move(**p));
            ++pictures;
        }
    }
    state.counters["pictures/s"] = benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
}

void BM_DecodeVideo(benchmark::State& state) { decode_video(state, false); }
void BM_DecodeVideoToRgba(benchmark::State& state) { decode_video(state, true); }

void BM_DecodeLayerTwo(benchmark::State& state) {
    const auto& bytes = movie_bytes();
    std::int64_t frames = 0;
    for (auto _ : state) {
        auto movie = Movie::open(bytes);
        if (!movie || !movie->audio) {
            state.SkipWithError("no sound");
            return;
        }
        for (;;) {
            auto b = movie->audio->decode_next();
            if (!b) continue;
            if (!*b) break;
            benchmark::DoNotOptimize((*b)->samples.data());
            ++frames;
        }
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_DecodeVideo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeVideoToRgba)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeLayerTwo)->Unit(benchmark::kMillisecond);
