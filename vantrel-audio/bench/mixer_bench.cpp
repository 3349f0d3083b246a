// Speed of Mixer::mix with all 34 voices busy (32 looping effects at rates from 11,025 to
// 44,100 Hz, two music tracks) at 48 kHz, with each resampler, in buffers of 1024 frames.
// Reports frames per second and the share of real time one second of sound takes to mix.
//
//   vantrel_mixer_bench [benchmark flags]

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "vantrel/audio/mixer.hpp"
#include "vantrel/audio/sinc_table.hpp"
#include "vantrel/formats/rom2.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/data_files.hpp"

namespace {

using namespace vantrel;
using namespace vantrel::audio;

constexpr std::uint32_t kOutputRate = 48000;
constexpr std::size_t kFrames = 1024;
constexpr std::uint16_t kEffects = 32;
constexpr std::uint16_t kTrackIds[2] = {407, 408};

std::shared_ptr<const SoundBank> busy_bank() {
    std::vector<testkit::Bytes> effects;
    for (std::uint16_t i = 0; i < kEffects; ++i) {
        testkit::Bytes samples(8192);
        for (std::size_t k = 0; k < samples.size(); ++k)
            samples[k] = static_cast<std::uint8_t>(128 + std::lround(90.0 * std::sin(0.01 * (i + 1) * static_cast<double>(k))));
        const std::uint32_t rate = 11025 + i * (44100 - 11025) / (kEffects - 1);
        effects.push_back(testkit::effect_member(rate, samples, 0, static_cast<std::uint32_t>(samples.size())));
    }
    // Ten seconds of music each; played again whenever one ends.
    testkit::ByteWriter music;
    for (std::size_t k = 0; k < 441000; ++k) {
        const auto v = static_cast<std::int16_t>(std::lround(12000.0 * std::sin(0.003 * static_cast<double>(k))));
        music.i16(v).i16(static_cast<std::int16_t>(-v));
    }
    const std::vector<testkit::Bytes> tracks = {music.data(), music.data()};
    return std::make_shared<const SoundBank>(*SoundBank::parse(Rom2::write(effects), Rom2::write(tracks)));
}

void mix_busy(benchmark::State& state, std::uint8_t resampler) {
    const std::shared_ptr<const SoundBank> bank = busy_bank();
    std::array<std::uint8_t, kVolumeCount> volumes{};
    volumes.fill(100);
    (void)sinc_table();
    const OutputSettings settings{0.25f, resampler, 1, 0, 1};
    Mixer mixer(bank, volumes, kOutputRate, settings.word());
    const auto play = [&](std::uint16_t id) { mixer.apply(SoundCommand::make(SoundCommandKind::Play, id).word()); };
    for (std::uint16_t id = 1; id <= kEffects; ++id) play(id);
    std::vector<float> out(2 * kFrames);
    std::uint64_t frames = 0;
    for (auto _ : state) {
        for (const std::uint16_t id : kTrackIds)
            if (!mixer.voice_for(id)) play(id);
        mixer.mix(out);
        benchmark::DoNotOptimize(out.data());
        frames += kFrames;
    }
    for (std::size_t v = 0; v < kVoices; ++v)
        if (!mixer.voice(v).held()) state.SkipWithError("a voice fell silent");
    const double seconds = static_cast<double>(frames) / kOutputRate;
    state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    // Mixing time over the time the mixed sound lasts.
    state.counters["share_of_real_time"] =
        benchmark::Counter(seconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_MixSinc(benchmark::State& state) { mix_busy(state, Resampler::Sinc); }
void BM_MixLinear(benchmark::State& state) { mix_busy(state, Resampler::Linear); }
void BM_MixNearest(benchmark::State& state) { mix_busy(state, Resampler::Nearest); }

}  // namespace

BENCHMARK(BM_MixSinc)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MixLinear)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MixNearest)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
