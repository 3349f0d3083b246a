/*
 * Runs Output on a real SDL audio device, using SDL's dummy driver so that no hardware is needed.
 * The callback runs on its own thread, so the first test watches it through the frame count of an
 * external stream, polling with eventually and settles instead of relying on fixed delays. The
 * other tests cover a failed open and the mapping of SDL sample formats.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "../mixer_fixture.hpp"
#include "vantrel/audio/external_stream.hpp"
#include "vantrel/audio/output.hpp"
#include "vantrel/testkit/environment.hpp"

namespace vantrel::audio {
namespace {

using namespace mixer_fixture;
using namespace std::chrono_literals;

// Polls until `done` holds; false after five seconds.
bool eventually(const std::function<bool()>& done) {
    // The steady clock keeps the limit unaffected by changes to the system time.
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(2ms);
    }
    // One last check, in case the condition came true during the final sleep.
    return done();
}

// True once the count has stayed put for longer than a few of the dummy device's buffers.
bool settles(const ExternalStream& s) {
    // Each try compares two counts 300 ms apart; a stream still being consumed gives different
    // ones and is tried again until the time limit.
    return eventually([&] {
        const std::uint64_t a = s.frames_consumed();
        std::this_thread::sleep_for(300ms);
        return s.frames_consumed() == a;
    });
}

TEST(SdlOutputThreads, TheDummyDevicePlaysTheWordsSentAndStopsWhenDropped) {
    // The driver has to be set before Output::open, which is when SDL picks it.
    const testkit::ScopedEnv driver("SDL_AUDIODRIVER", std::string("dummy"));
    auto stream = std::make_shared<ExternalStream>(8000);
    stream->finish();  // silence from the start, counted as it plays
    {
        auto out = Output::open(bank(), volumes(), settings(Resampler::Sinc));
        ASSERT_TRUE(out) << out.error().message();
        EXPECT_GT(out->config().rate, 0u);
        EXPECT_GT(out->config().channels, 0u);
        out->set_external(stream);
        out->send(play(kSine));
        ASSERT_TRUE(eventually([&] { return stream->frames_consumed() > 1000; }));

        // A paused mixer holds the stream: the pause word reached the callback.
        out->send(pause(true));
        ASSERT_TRUE(settles(*stream));
        // Read only after the count has settled, as a buffer may still be consumed between sending
        // the pause and its taking effect.
        const std::uint64_t held = stream->frames_consumed();
        out->send(pause(false));
        ASSERT_TRUE(eventually([&] { return stream->frames_consumed() > held + 1000; }));
        out->apply_settings(settings(Resampler::Linear));
        EXPECT_TRUE(out->take_errors().empty());
    }
    // The callback has stopped for good and the mixer let go of the stream.
    EXPECT_EQ(stream.use_count(), 1);
    const std::uint64_t last = stream->frames_consumed();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(stream->frames_consumed(), last);
}

TEST(SdlOutputThreads, AnUnknownDriverFailsWithSdlsText) {
    const testkit::ScopedEnv driver("SDL_AUDIODRIVER", std::string("vantrel-no-such-driver"));
    const auto out = Output::open(bank(), volumes(), settings());
    ASSERT_FALSE(out);
    const std::string message = out.error().message();
    // A result of 0 means that the message starts with the prefix. The next check wants some text
    // after it but does not fix SDL's wording.
    EXPECT_EQ(message.rfind("audio device: ", 0), 0u) << message;
    EXPECT_GT(message.size(), std::string("audio device: ").size()) << message;
}

TEST(SdlOutputThreads, SdlFormatsMapOntoTheOutputsNames) {
    struct Case {
        SDL_AudioFormat sdl;
        std::optional<SampleFormat> want;
    };
    // Byte order is dropped, so the LSB and MSB forms share one name; a value that matches no
    // format gives nullopt.
    const Case cases[] = {
        {AUDIO_U8, SampleFormat::U8},      {AUDIO_S8, SampleFormat::I8},
        {AUDIO_S16LSB, SampleFormat::I16}, {AUDIO_S16MSB, SampleFormat::I16},
        {AUDIO_U16LSB, SampleFormat::U16}, {AUDIO_U16MSB, SampleFormat::U16},
        {AUDIO_S32LSB, SampleFormat::I32}, {AUDIO_S32MSB, SampleFormat::I32},
        {AUDIO_F32LSB, SampleFormat::F32}, {AUDIO_F32MSB, SampleFormat::F32},
        {0x0004, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(sample_format_of_sdl(c.sdl), c.want) << c.sdl;
}

}  // namespace
}  // namespace vantrel::audio
