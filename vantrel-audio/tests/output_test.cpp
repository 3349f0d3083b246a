/*
 * Opens Output on a fake device whose data and error callbacks the test calls itself, so a test
 * plays the part of the audio thread and reads the result back as raw bytes. The output owns the
 * device, so test and device share a FakeControl that outlives both. The usual order is to set the
 * configuration, open, queue commands or settings, then run a callback, where their effect on the
 * sound shows. The ExternalStream tests need no device: they pull the stream through a Mixer and
 * check which frames come out and what playback position follows from the recorded clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "mixer_fixture.hpp"
#include "vantrel/audio/external_stream.hpp"
#include "vantrel/audio/output.hpp"

namespace vantrel::audio {
namespace {

using namespace mixer_fixture;
using namespace std::chrono_literals;
using Clock = AudioDevice::Clock;

// What a test tells the fake device, and what the output did with it.
struct FakeControl {
    // Must be set before open_fake(). An error here fails the open before start() can be reached,
    // since start() needs a configuration.
    std::expected<DeviceConfig, OutputError> config = DeviceConfig{kTrackRate, 2, SampleFormat::F32};
    std::optional<std::string> start_error;
    // Filled by a successful start() and cleared by stop(), so an empty callback means that no
    // stream is running. callback() needs it filled.
    AudioDevice::DataCallback data;
    AudioDevice::ErrorCallback error;
    bool reports_stopped = false;
    int stops = 0;
    bool destroyed = false;
};

// Runs no thread and makes no sound. It parks the callbacks in the control block, which leaves the
// size, the latency and the moment of each buffer to the test.
class FakeDevice final : public AudioDevice {
public:
    explicit FakeDevice(std::shared_ptr<FakeControl> c) : c_(std::move(c)) {}
    // The flag is in the control block because the device is gone by the time a test asks; the
    // test's own shared pointer keeps the block alive.
    ~FakeDevice() override { c_->destroyed = true; }
    std::expected<DeviceConfig, OutputError> default_config() override { return c_->config; }
    std::expected<void, std::string> start(const DeviceConfig&, DataCallback data, ErrorCallback error) override {
        // Returns before the callbacks are stored, so a failed start leaves `data` empty, as the
        // open failure test expects.
        if (c_->start_error) return std::unexpected(*c_->start_error);
        c_->data = std::move(data);
        c_->error = std::move(error);
        return {};
    }
    // The control block outlives the output, so a callback left in it would keep whatever it
    // captured alive. Clearing both here lets the drop test see the stream's use count fall back
    // to 1.
    void stop() override {
        ++c_->stops;
        c_->data = nullptr;
        c_->error = nullptr;
    }
    bool stopped() const override { return c_->reports_stopped; }

private:
    std::shared_ptr<FakeControl> c_;
};

std::expected<Output, OutputError> open_fake(const std::shared_ptr<FakeControl>& c, std::uint64_t s = settings()) {
    return Output::open(std::make_unique<FakeDevice>(c), bank(), volumes(), s);
}

// One callback over a buffer of `bytes` bytes first set to `fill`.
std::vector<std::uint8_t> callback(FakeControl& c, std::size_t bytes, std::uint8_t fill = 0xAB,
                                   Clock::duration latency = 0ns) {
    std::vector<std::uint8_t> buffer(bytes, fill);
    // Read once, so that the playback instant differs from the callback instant by exactly
    // `latency`. A negative latency puts playback before the callback.
    const Clock::time_point now = Clock::now();
    c.data(buffer, now, now + latency);
    return buffer;
}

template <class T>
T sample_at(const std::vector<std::uint8_t>& b, std::size_t i) {
    // Copied out because the buffer is plain bytes and a cast pointer would break the aliasing
    // rules. The index counts samples of T, not bytes or frames: with two channels, frame 1 starts
    // at index 2.
    T v;
    std::memcpy(&v, b.data() + i * sizeof(T), sizeof(T));
    return v;
}

TEST(Output, OpenFailuresLeaveNothingOpen) {
    struct Case {
        std::expected<DeviceConfig, OutputError> config;
        std::optional<std::string> start_error;
        const char* message;
    };
    // The rows follow the stages of opening: no configuration, a configuration in a format the
    // output does not take, then a good format whose start fails. Each stage has its own message.
    const Case cases[] = {
        {std::unexpected(OutputError(OutputError::NoDevice{})), std::nullopt, "no default audio output device"},
        {std::unexpected(OutputError(OutputError::Device{"no configuration"})), std::nullopt,
         "audio device: no configuration"},
        {DeviceConfig{44100, 2, SampleFormat::U8}, std::nullopt, "unsupported output sample format U8"},
        {DeviceConfig{44100, 2, SampleFormat::I24}, std::nullopt, "unsupported output sample format I24"},
        {DeviceConfig{44100, 2, SampleFormat::F64}, std::nullopt, "unsupported output sample format F64"},
        {DeviceConfig{44100, 2, SampleFormat::DsdU16}, std::nullopt, "unsupported output sample format DsdU16"},
        {DeviceConfig{44100, 2, SampleFormat::I16}, std::string("device busy"), "audio device: device busy"},
    };
    for (const Case& c : cases) {
        auto control = std::make_shared<FakeControl>();
        control->config = c.config;
        control->start_error = c.start_error;
        const auto out = open_fake(control);
        ASSERT_FALSE(out) << c.message;
        EXPECT_EQ(out.error().message(), c.message);
        // `out` is still in scope but holds just the error, so the device was already destroyed by
        // the time open returned.
        EXPECT_TRUE(control->destroyed) << c.message;
        EXPECT_FALSE(control->data) << c.message;
    }
}

TEST(Output, MixedValuesConvertIntoTheDeviceFormats) {
    struct Case {
        float x;
        std::int16_t i16;
        std::uint16_t u16;
        std::int32_t i32;
    };
    // The scale is 32768 for 16 bits and 2^31 for 32 bits, so 0.5 gives 16384 and 1 << 30, while
    // 1.0 would be one too many and is held at the largest value. In each row the unsigned value
    // is the signed 16-bit one plus 0x8000: -8192 + 32768 = 0x6000. Not a number becomes silence,
    // which is 0x8000 when unsigned.
    const Case cases[] = {
        {1.0f, 32767, 65535, 2147483647},
        {-1.0f, -32768, 0, std::numeric_limits<std::int32_t>::min()},
        {0.0f, 0, 0x8000, 0},
        {0.5f, 16384, 0xC000, 1 << 30},
        {-0.25f, -8192, 0x6000, -(1 << 29)},
        {-0.00004f, -1, 0x7FFF, -85899},  // truncated towards zero
        {std::numeric_limits<float>::quiet_NaN(), 0, 0x8000, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_i16(c.x), c.i16) << c.x;
        EXPECT_EQ(to_u16(c.x), c.u16) << c.x;
        EXPECT_EQ(to_i32(c.x), c.i32) << c.x;
    }
}

TEST(Output, TheCallbackWritesEachDeviceLayout) {
    // Track A plays (0.5, -0.25).
    struct Case {
        SampleFormat format;
        std::uint16_t channels;
        std::vector<double> frame;  // the first frame's samples
    };
    // One channel gets the mean of left and right: (0.5 - 0.25) / 2 = 0.125, or 4096 as I16.
    // Channels past the second get silence, which for U16 is the midpoint 0x8000 and not 0.
    const Case cases[] = {
        {SampleFormat::F32, 2, {0.5, -0.25}},
        {SampleFormat::F32, 1, {0.125}},
        {SampleFormat::I16, 1, {4096}},
        {SampleFormat::I16, 2, {16384, -8192}},
        {SampleFormat::U16, 6, {0xC000, 0x6000, 0x8000, 0x8000, 0x8000, 0x8000}},
        {SampleFormat::I32, 3, {1 << 30, -(1 << 29), 0}},
        {SampleFormat::F32, 6, {0.5, -0.25, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        auto control = std::make_shared<FakeControl>();
        control->config = DeviceConfig{kTrackRate, c.channels, c.format};
        auto out = open_fake(control);
        ASSERT_TRUE(out);
        out->send(play(kTrackA));
        // The odd buffer length below checks that partial frames are left alone. For I16 stereo it
        // is (4 + 1) * 2 + 1 = 11 bytes: 8 for two frames, then one whole sample and one stray
        // byte.
        const std::size_t size = sample_bytes(c.format);
        // Two whole frames, then part of a frame (or, for mono, part of a sample).
        const std::size_t bytes = (2 * c.channels + (c.channels > 1 ? 1 : 0)) * size + 1;
        const std::vector<std::uint8_t> b = callback(*control, bytes);
        for (std::size_t f = 0; f < 2; ++f)
            for (std::size_t ch = 0; ch < c.channels; ++ch) {
                const std::size_t i = f * c.channels + ch;
                // A double holds each of the four sample types exactly, so a single exact
                // comparison serves them all.
                double got = 0;
                switch (c.format) {
                    case SampleFormat::F32: got = sample_at<float>(b, i); break;
                    case SampleFormat::I16: got = sample_at<std::int16_t>(b, i); break;
                    case SampleFormat::U16: got = sample_at<std::uint16_t>(b, i); break;
                    case SampleFormat::I32: got = sample_at<std::int32_t>(b, i); break;
                    default: break;
                }
                EXPECT_EQ(got, c.frame[ch]) << sample_format_name(c.format) << " " << c.channels << " " << i;
            }
        // Bytes after the last whole frame must keep the fill value: a write here would mean that
        // the output had rounded the buffer up to another frame.
        for (std::size_t k = 2 * c.channels * size; k < bytes; ++k)
            EXPECT_EQ(b[k], 0xAB) << sample_format_name(c.format) << " " << c.channels << " byte " << k;
    }
}

TEST(Output, TheCallbackDrainsSettingsBeforeCommandsAndTheLastSettingsWin) {
    auto control = std::make_shared<FakeControl>();
    control->config = DeviceConfig{kRate, 2, SampleFormat::F32};
    auto out = open_fake(control, settings(Resampler::Nearest, false, false, false, 0.1f));
    ASSERT_TRUE(out);
    // Nine effects need the extra voices that the settings sent after them give.
    for (std::uint16_t id = 6; id < 15; ++id) out->send(play(id));
    out->apply_settings(settings(Resampler::Sinc, false, false, false, 0.1f));
    out->apply_settings(settings(Resampler::Nearest, false, true, false, 0.1f));
    // No callback has run yet, so settings() reports the last settings handed in, not those the
    // mixer has taken up.
    EXPECT_EQ(out->settings(), settings(Resampler::Nearest, false, true, false, 0.1f));
    std::vector<std::uint8_t> b = callback(*control, 8);
    // The plays were sent before the settings, yet all nine effects sound, so the settings were
    // drained first. At volume 0.1 their sum is 0.9 × kHigh.
    EXPECT_FLOAT_EQ(sample_at<float>(b, 0), 9 * kHigh * 0.1f);

    // A pause word reaches the mixer before the buffer is mixed.
    out->send(pause(true));
    b = callback(*control, 8);
    EXPECT_EQ(sample_at<float>(b, 0), 0.0f);
    out->send(pause(false));
    out->send(stop_all());
    out->send(play(6));
    // The three commands are drained in the order sent: the stop silences the nine old effects
    // before the new play, so exactly one is heard.
    b = callback(*control, 8);
    EXPECT_FLOAT_EQ(sample_at<float>(b, 0), kHigh * 0.1f);
}

TEST(Output, ASwitchIntoSincAmongSeveralSettingsStillRefillsTheWindows) {
    auto control = std::make_shared<FakeControl>();
    control->config = DeviceConfig{kRate, 2, SampleFormat::F32};
    auto out = open_fake(control, settings(Resampler::Nearest));
    ASSERT_TRUE(out);
    out->send(play(kRamp));
    (void)callback(*control, 7 * 8);  // at sample 7, its window never filled
    // The last step goes from Sinc to Sinc, so comparing the final settings with those just before
    // them shows no change of resampler. The change shows against Nearest, which the mixer was
    // using in the last callback.
    out->apply_settings(settings(Resampler::Linear));
    out->apply_settings(settings(Resampler::Sinc));
    out->apply_settings(settings(Resampler::Sinc, true));
    // At ratio 1 the filter gives the window's current sample: there only if it was refilled.
    const std::vector<std::uint8_t> b = callback(*control, 8);
    EXPECT_EQ(sample_at<float>(b, 0), effect_sample_value(28));
}

TEST(Output, TheCallbackAttachesTheStreamAndRecordsItsClockBeforeMixing) {
    struct Case {
        const char* name;
        Clock::duration latency;  // the playback instant minus the callback instant
        Clock::duration unheard;  // after the callback, still position 0
        Clock::duration heard;    // after the callback, position above 0
    };
    const Case cases[] = {
        {"0.3 s is held at 0.25 s", 300ms, 249ms, 251ms},
        {"a playback instant before the callback is latency 0", -1s, 0ms, 5ms},
        {"20 ms", 20ms, 19ms, 21ms},
    };
    for (const Case& c : cases) {
        auto control = std::make_shared<FakeControl>();
        control->config = DeviceConfig{kRate, 2, SampleFormat::F32};
        auto out = open_fake(control);
        ASSERT_TRUE(out);
        auto stream = std::make_shared<ExternalStream>(kRate);
        stream->finish();
        out->set_external(stream);
        EXPECT_EQ(stream->position(Clock::now()), 0.0) << c.name;
        const Clock::time_point before = Clock::now();
        (void)callback(*control, 64 * 8, 0, c.latency);
        const Clock::time_point after = Clock::now();
        // The clock was taken at 0 frames: the first buffer's frames were consumed after it.
        EXPECT_EQ(stream->frames_consumed(), 63u) << c.name;
        // The test cannot see the callback's own instant, so it brackets it. `before` is no later,
        // so 249 ms after it is still inside the 250 ms latency; `after` is no earlier, so 251 ms
        // after it is past the latency. A slow machine cannot upset either check.
        EXPECT_EQ(stream->position(before + c.unheard), 0.0) << c.name;
        const double p = stream->position(after + c.heard);
        EXPECT_GT(p, 0.0) << c.name;
        EXPECT_LE(p, 63.0) << c.name;
        // Long after the buffer has played out, the position stays at the consumed count instead
        // of running on with the clock.
        EXPECT_EQ(stream->position(after + 100s), 63.0) << c.name;
    }
}

TEST(Output, ErrorsAreTakenOnceInOrderAndAStoppedStreamIsReportedOnce) {
    auto control = std::make_shared<FakeControl>();
    auto out = open_fake(control);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->take_errors().empty());
    control->error("underrun");
    control->error("device lost");
    EXPECT_EQ(out->take_errors(), (std::vector<std::string>{"underrun", "device lost"}));
    EXPECT_TRUE(out->take_errors().empty());
    control->error("late");
    // Stays true for both calls below, so the empty second result shows that the output remembers
    // having reported the stop. The stop text comes after errors already waiting.
    control->reports_stopped = true;
    EXPECT_EQ(out->take_errors(), (std::vector<std::string>{"late", std::string(kStreamStoppedText)}));
    EXPECT_TRUE(out->take_errors().empty());
}

TEST(Output, DroppingTheOutputStopsTheStreamAndDropsTheMixer) {
    auto control = std::make_shared<FakeControl>();
    auto stream = std::make_shared<ExternalStream>(kRate);
    {
        auto out = open_fake(control);
        ASSERT_TRUE(out);
        out->set_external(stream);
        (void)callback(*control, 64);
        EXPECT_GT(stream.use_count(), 1);
        // The moved-from output inside `out` is destroyed at the end of this scope as well, so the
        // single stop expected below also shows that it no longer stops the device.
        Output moved = std::move(*out);
        EXPECT_EQ(control->stops, 0);
    }
    EXPECT_EQ(control->stops, 1);
    EXPECT_TRUE(control->destroyed);
    // The test's pointer is the last one left: the mixer, the callback and any queue between them
    // have let go of the stream.
    EXPECT_EQ(stream.use_count(), 1);
}

TEST(ExternalStream, PushTakesWholeFramesAndDoublesMonoSamples) {
    struct Case {
        std::vector<float> samples;
        std::uint16_t channels;
        std::vector<StereoFrame> frames;
    };
    // With three channels the first two of each frame are kept, so samples 0.3 and 0.6 are
    // dropped, as is the 0.7 that starts an incomplete frame. Zero channels count as mono. One
    // sample of a stereo frame queues nothing.
    const Case cases[] = {
        {{0.1f, 0.2f, 0.3f, 0.4f, 0.5f}, 2, {{0.1f, 0.2f}, {0.3f, 0.4f}}},
        {{0.1f, 0.2f, 0.3f, 0.4f, 0.5f}, 1, {{0.1f, 0.1f}, {0.2f, 0.2f}, {0.3f, 0.3f}, {0.4f, 0.4f}, {0.5f, 0.5f}}},
        {{0.1f, 0.2f}, 0, {{0.1f, 0.1f}, {0.2f, 0.2f}}},
        {{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f}, 3, {{0.1f, 0.2f}, {0.4f, 0.5f}}},
        {{0.1f}, 2, {}},
    };
    for (const Case& c : cases) {
        auto s = std::make_shared<ExternalStream>(kRate);
        s->push(c.samples, c.channels);
        ASSERT_EQ(s->queued(), c.frames.size()) << c.channels;
        s->finish();
        // Heard through a mixer at the stream's rate, one frame each.
        Mixer m(bank(), volumes(), kRate, settings());
        m.set_external(s);
        const std::vector<float> out = mix(m, c.frames.size());
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            EXPECT_EQ(out[2 * i], c.frames[i].left) << c.channels << " " << i;
            EXPECT_EQ(out[2 * i + 1], c.frames[i].right) << c.channels << " " << i;
        }
    }
    // A rate of 0 is raised to 1, so a stream's rate is at least one frame a second.
    EXPECT_EQ(ExternalStream(0).rate(), 1u);
    EXPECT_EQ(ExternalStream(44100).rate(), 44100u);
}

TEST(ExternalStream, PositionFollowsTheClockWithinWhatWasConsumed) {
    // A made-up instant: positions are computed from the times passed in, so the expected values
    // do not depend on how fast the test runs.
    const Clock::time_point t{std::chrono::seconds(1000)};
    struct Case {
        std::uint64_t at_clock;  // consumed when the clock is recorded
        std::uint64_t consumed;  // consumed when asked
        std::chrono::nanoseconds latency;
        Clock::duration since;  // now - the callback instant
        double want;
    };
    // At 1000 Hz one frame lasts 1 ms, so the position is at_clock + since - latency in
    // milliseconds, with `since` at least 0, latency at most 250 and the result between 0 and
    // `consumed`. Fourth row: 499 + 300 - 250 = 549.
    const Case cases[] = {
        {499, 599, 0ms, 50ms, 549.0},
        {499, 599, 0ms, -1s, 499.0},      // now before the callback counts as the callback
        {499, 599, 0ms, 10s, 599.0},      // never past what was consumed
        {499, 599, 300ms, 300ms, 549.0},  // latency held at 250 ms
        {499, 599, 100ms, 50ms, 449.0},
        {0, 99, 250ms, 0ms, 0.0},  // never negative
    };
    for (const Case& c : cases) {
        auto s = std::make_shared<ExternalStream>(1000);
        s->finish();
        Mixer m(bank(), volumes(), 1000, settings());
        m.set_external(s);
        EXPECT_EQ(s->position(t), 0.0);
        (void)mix(m, c.at_clock + 1);  // the first frame heard consumes nothing
        EXPECT_EQ(s->position(t), static_cast<double>(c.at_clock)) << "no clock yet: the consumed count";
        // Has to come between the two mixes, because it pairs the instant with the count consumed
        // so far. Recorded after the second mix it would pair t with 599 instead of 499.
        s->record_clock(t, c.latency);
        (void)mix(m, c.consumed - c.at_clock);
        ASSERT_EQ(s->frames_consumed(), c.consumed);
        EXPECT_DOUBLE_EQ(s->position(t + c.since), c.want) << c.at_clock << " " << c.latency.count();
    }
}

}  // namespace
}  // namespace vantrel::audio
