#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "mixer_fixture.hpp"
#include "vantrel/audio/mixer.hpp"
#include "vantrel/audio/sample_format.hpp"
#include "vantrel/formats/sound_members.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace vantrel::audio {
namespace {

using namespace mixer_fixture;

// A figure of `sox FILE -n stat`.
double stat_figure(const std::string& report, const std::string& name) {
    const std::regex line(name + R"(:\s*(-?[0-9.]+))");
    std::smatch m;
    if (!std::regex_search(report, m, line)) throw std::runtime_error("sox stat gave no " + name + ":\n" + report);
    return std::stod(m[1].str());
}

// The 1 kHz sine of 22,050 Hz played at 48 kHz, written as a 16-bit WAV and measured by sox:
// the rough frequency and the peak come out as the sine's whatever the resampler.
TEST(OfflineRender, ASineKeepsItsPitchAndPeakThroughEachResampler) {
    const testkit::TempDir dir;
    const double peak = 100.0 / 128.0;
    for (const std::uint8_t r : {Resampler::Nearest, Resampler::Linear, Resampler::Sinc}) {
        Mixer m(bank(), volumes(), 48000, settings(r));
        m.apply(play(kSine));
        std::vector<float> frames(2 * 43200);  // 0.9 s, inside the one-second sound
        m.mix(frames);
        // The left channel alone: sox's stat reads the samples of every channel as one run.
        testkit::ByteWriter pcm;
        for (std::size_t i = 0; i < frames.size(); i += 2) pcm.i16(to_i16(frames[i]));
        const std::string path = (dir / ("sine" + std::to_string(r) + ".wav")).string();
        testkit::write_file(path, write_wav(pcm.data(), 48000, 1, 16));
        int status = -1;
        const std::string report = testkit::run_command("sox '" + path + "' -n stat 2>&1", &status);
        ASSERT_EQ(status, 0) << report;
        EXPECT_NEAR(stat_figure(report, "Maximum\\s+amplitude"), peak, 0.03 * peak) << int{r} << "\n" << report;
        // sox estimates the frequency from the sample differences, which the images above
        // 21 kHz that the nearest resampler leaves inflate: they are filtered off first.
        const std::string filtered = testkit::run_command("sox '" + path + "' -n sinc -3000 stat 2>&1", &status);
        ASSERT_EQ(status, 0) << filtered;
        EXPECT_NEAR(stat_figure(filtered, "Rough\\s+frequency"), 1000.0, 30.0) << int{r} << "\n" << filtered;
    }
}

}  // namespace
}  // namespace vantrel::audio
