/*
 * Tests the parts a resampler is built from, lowest first: parsing its name, the rules that say
 * which sample follows another, blending two neighbours, and the sliding window of 32 frames
 * around the current sample. Blending and the window both follow the step rules, so loop ends and
 * sound ends must look the same in each. Fixture supplies a tiny bank with a looped effect, a
 * plain effect and a track. Floats are compared exactly, so the expected values are written with
 * the same arithmetic as the results.
 */
#include <gtest/gtest.h>

#include <optional>

#include "vantrel/audio/resampler.hpp"
#include "vantrel/audio/sample_window.hpp"
#include "vantrel/formats/rom2.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/data_files.hpp"

namespace vantrel::audio {
namespace {

using testkit::Bytes;

TEST(Resampler, ParseTrimsAndFoldsAsciiCase) {
    struct Case {
        const char* text;
        std::optional<Resampler> want;
    };
    // Space is trimmed at the ends but not inside a name, and case is folded for ASCII letters, so
    // the entry that starts with non-ASCII bytes does not match. "2" is refused although
    // from_byte() takes 2: the number is not a name.
    const Case cases[] = {
        {" SINC ", Resampler::Sinc},  {"sinc", Resampler::Sinc},     {"Linear\t", Resampler::Linear},
        {"\n nearest \r", Resampler::Nearest},  {"NeArEsT", Resampler::Nearest},
        {"", std::nullopt},           {"   ", std::nullopt},         {"cubic", std::nullopt},
        {"sinc2", std::nullopt},      {"si nc", std::nullopt},       {"\xEF\xBD\x93inc", std::nullopt},
        {"2", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = Resampler::parse(c.text);
        EXPECT_EQ(got.has_value(), c.want.has_value()) << c.text;
        // The line above already reports a mismatch in presence; this guard keeps the byte
        // comparison from reading an empty optional.
        if (got && c.want) {
            EXPECT_EQ(got->byte(), c.want->byte()) << c.text;
        }
    }
    // Each valid byte must survive the trip through its text and back, which ties the names to the
    // numbers. 3 is the first byte out of range.
    for (std::uint8_t b = 0; b < 3; ++b) {
        const auto r = Resampler::from_byte(b);
        ASSERT_TRUE(r);
        EXPECT_EQ(Resampler::parse(r->text())->byte(), b);
    }
    EXPECT_FALSE(Resampler::from_byte(3));
}

TEST(StepRules, EffectsJumpAtTheLoopEndAndEndAtTheLastSample) {
    struct Case {
        EffectSlot slot;  // offset and rate play no part
        std::uint64_t p;
        std::optional<std::uint64_t> next;
    };
    // The loop end is exclusive: with 2 and 5 the loop plays samples 2, 3 and 4, so 4 is followed
    // by 2. A position already past the loop, such as 5, runs on to the end of the effect.
    const EffectSlot looped{0, 8, 8000, 2, 5};
    // The loop end is also the effect's length here, so sample 7 meets both rules, and the jump
    // has to win over the ending.
    const EffectSlot whole{0, 8, 8000, 0, 8};
    const EffectSlot plain{0, 8, 8000, 0, 0};
    const Case cases[] = {
        {looped, 3, 4}, {looped, 4, 2}, {looped, 5, 6}, {looped, 7, {}},
        {whole, 6, 7},  {whole, 7, 0},  {plain, 0, 1},  {plain, 7, {}},
        {EffectSlot{0, 0, 8000, 0, 0}, 0, {}},  // an empty effect ends at once
        {EffectSlot{0, 1, 8000, 0, 1}, 0, 0},   // a one-sample loop stays
        {EffectSlot{0, 4, 8000, 1, 1}, 0, 1},   // an empty loop never jumps
        {EffectSlot{0, 4, 8000, 1, 1}, 1, 2},
        {EffectSlot{0, 4, 8000, 4, 4}, 3, {}},  // nor one at the end: the effect ends
    };
    for (const Case& c : cases)
        EXPECT_EQ(next_effect_sample(c.slot, c.p), c.next) << c.slot.loop_end << " " << c.p;
}

TEST(StepRules, TracksEndOrLoopToFrameZero) {
    struct Case {
        BgmTrack track;
        std::uint64_t p;
        std::optional<std::uint64_t> next;
    };
    // The flag decides what follows the last frame: frame 2 of 3 leads to 0 or to the end. A
    // looped track of one frame stays on frame 0, but an empty track ends even with the flag set,
    // since there is no frame 0 to return to.
    const Case cases[] = {
        {{0, 3, 407, false}, 1, 2}, {{0, 3, 407, false}, 2, {}}, {{0, 3, 414, true}, 2, 0},
        {{0, 1, 414, true}, 0, 0},  {{0, 0, 414, true}, 0, {}},  {{0, 0, 407, false}, 0, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(next_track_frame(c.track, c.p), c.next) << c.track.frames << " " << c.p;
}

// Samples 0 to 7 of an effect looping over 2..4, and a two-frame track.
struct Fixture {
    Fixture() {
        const Bytes samples = {0, 32, 64, 96, 160, 192, 224, 255};
        const std::vector<Bytes> effects = {testkit::effect_member(8000, samples, 2, 5),
                                            testkit::effect_member(8000, samples)};
        testkit::ByteWriter frames;
        // Two interleaved stereo frames. Divided by 32768, the second is exactly (-0.5, 0.25); the
        // channels differ so that a mix-up of left and right shows.
        frames.i16(1000).i16(-2000).i16(-16384).i16(8192);
        const std::vector<Bytes> tracks = {frames.data()};
        // Goes through the real writer and parser, so that offsets and loop points are those a
        // parsed bank has. The dereference relies on the parse succeeding.
        bank = *SoundBank::parse(Rom2::write(effects), Rom2::write(tracks));
    }
    SoundSource looped() const { return SoundSource::effect(bank, bank.effects[0]); }
    SoundSource plain() const { return SoundSource::effect(bank, bank.effects[1]); }
    SoundSource music() const { return SoundSource::track(bank, bank.tracks[0]); }
    SoundBank bank;
};

float v(std::uint8_t b) { return effect_sample_value(b); }

TEST(LinearFrame, BlendsTowardsTheSampleTheStepRulesGive) {
    const Fixture fx;
    struct Case {
        SoundSource source;
        std::uint64_t index;
        double fraction;
        StereoFrame want;
    };
    const float q = 0.25f;
    const float last = v(255);
    // Written as a + f × (b - a) on purpose: the comparison is exact, and the equal form a × (1 -
    // f) + b × f can round differently.
    const Case cases[] = {
        {fx.plain(), 3, 0.0, {v(96), v(96)}},
        {fx.plain(), 3, 0.25, {v(96) + q * (v(160) - v(96)), v(96) + q * (v(160) - v(96))}},
        // The last sample of an effect that does not loop fades towards silence.
        {fx.plain(), 7, 0.25, {last + q * (0.0f - last), last + q * (0.0f - last)}},
        // The loop's last sample blends towards the loop start.
        {fx.looped(), 4, 0.25, {v(160) + q * (v(64) - v(160)), v(160) + q * (v(64) - v(160))}},
        // The channels of a track apart; its last frame fades out.
        {fx.music(), 0, 0.5, {1000.0f / 32768.0f + 0.5f * (-0.5f - 1000.0f / 32768.0f),
                              -2000.0f / 32768.0f + 0.5f * (0.25f - -2000.0f / 32768.0f)}},
        {fx.music(), 1, 0.5, {-0.5f + 0.5f * (0.0f - -0.5f), 0.25f + 0.5f * (0.0f - 0.25f)}},
    };
    for (const Case& c : cases) {
        const StereoFrame got = linear_frame(c.source, c.index, c.fraction);
        EXPECT_EQ(got, c.want) << c.index << " " << c.fraction;
    }
    EXPECT_EQ(nearest_frame(fx.music(), 1), (StereoFrame{-0.5f, 0.25f}));
}

// The ring has 64 places, and each frame goes to k and k + 32, so the 32 frames from any start
// below 32 lie in one unbroken run and can be read without wrapping. Seventy pushes carry the
// start round twice.
TEST(SampleWindow, PushWritesEveryFrameTwiceAndMovesTheWindowOn) {
    SampleWindow w;
    for (int n = 1; n <= 70; ++n) {
        w.push({static_cast<float>(n), static_cast<float>(-n)});
        for (std::size_t k = 0; k < kWindowFrames; ++k) ASSERT_EQ(w.ring()[k], w.ring()[k + 32]) << n;
        EXPECT_EQ(w.start(), static_cast<std::uint32_t>(n % 32));
        for (std::size_t i = 0; i < kWindowFrames; ++i) {
            // Index 31 is the newest frame, of age 0. After five pushes it holds 5, index 27 holds
            // 1, and index 26 is still silence because 5 - 5 is below 1.
            const int age = 31 - static_cast<int>(i);
            const float want = n - age >= 1 ? static_cast<float>(n - age) : 0.0f;
            ASSERT_EQ(w.window()[i].left, want) << n << " " << i;
            ASSERT_EQ(w[i], w.window()[i]);
        }
    }
}

TEST(SampleWindow, RefillPutsTheCurrentSampleAtIndex15) {
    const Fixture fx;
    SampleWindow old;
    // Forty pushes overfill the window, so it holds 9 to 40 and has no silence left that could be
    // taken for cleared history.
    for (int n = 1; n <= 40; ++n) old.push({static_cast<float>(n), 0.0f});
    struct Case {
        const char* name;
        SoundSource source;
        std::uint64_t current;
        bool ended;
        bool keep;
        std::vector<std::optional<std::uint8_t>> fetched;  // window 15 on; none: silence
        bool more;
        std::uint64_t position;
    };
    std::vector<std::optional<std::uint8_t>> loop_run;
    {
        // From sample 3: 3, 4, then 2, 3, 4 over and over.
        const std::uint8_t s[] = {96, 160, 64};
        // Seventeen entries cover window places 15 to 31. After 96 and 160 the run repeats 64, 96,
        // 160; entry 16 is 160, sample 4, so the next fetch is the loop start, position 2.
        for (std::size_t i = 0; i < 17; ++i) loop_run.push_back(s[i < 2 ? i : (i - 2) % 3 == 0 ? 2 : (i - 2) % 3 == 1 ? 0 : 1]);
    }
    const Case cases[] = {
        {"to the end, with history", fx.plain(), 5, false, true, {192, 224, 255}, false, 7},
        {"to the end, without", fx.plain(), 5, false, false, {192, 224, 255}, false, 7},
        {"round the loop", fx.looped(), 3, false, true, loop_run, true, 2},
        {"an ended voice fetches nothing", fx.plain(), 5, true, true, {}, false, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleWindow w = old;
        w.refill(c.source, c.current, c.ended, c.keep);
        EXPECT_EQ(w.start(), 0u);
        for (std::size_t k = 0; k < kWindowFrames; ++k) ASSERT_EQ(w.ring()[k], w.ring()[k + 32]);
        // Kept history moves down one place, so the old current frame at 15 becomes the one before
        // the new current frame: place 14 holds 15 + 9 = 24. Without it these places are silent.
        for (std::size_t i = 0; i < kWindowCurrent; ++i)
            EXPECT_EQ(w[i].left, c.keep ? old[i + 1].left : 0.0f) << i;
        // From the current place on, nothing of the old window may remain: places beyond the end
        // of the source must be silence, and for an ended voice that includes the current place.
        for (std::size_t i = kWindowCurrent; i < kWindowFrames; ++i) {
            const std::size_t k = i - kWindowCurrent;
            const float want = k < c.fetched.size() && c.fetched[k] ? v(*c.fetched[k]) : 0.0f;
            EXPECT_EQ(w[i], (StereoFrame{want, want})) << i;
        }
        EXPECT_EQ(w.fetch_more(), c.more);
        // The fetch position has a meaning only while there is more to fetch, so it is not checked
        // after an end.
        if (c.more) {
            EXPECT_EQ(w.fetch_position(), c.position);
        }
    }
}

TEST(SampleWindow, AdvanceFetchesUntilTheSourceEnds) {
    const Fixture fx;
    const SoundSource music = fx.music();
    SampleWindow w;
    w.refill(music, 0, false, false);
    EXPECT_EQ(w[15], (StereoFrame{1000.0f / 32768.0f, -2000.0f / 32768.0f}));
    EXPECT_EQ(w[16], (StereoFrame{-0.5f, 0.25f}));
    EXPECT_EQ(w[17], StereoFrame{});
    EXPECT_FALSE(w.fetch_more());
    // The source has ended, so the window still moves on by one place but takes in silence at the
    // new end. Sound already fetched plays out this way.
    w.advance(music);
    EXPECT_EQ(w[14], (StereoFrame{1000.0f / 32768.0f, -2000.0f / 32768.0f}));
    EXPECT_EQ(w[31], StereoFrame{});

    // A long effect: each advance takes the fetch position's sample and moves it on.
    const std::vector<Bytes> long_effect = {testkit::effect_member(8000, Bytes{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160, 170, 180, 190, 200})};
    const SoundBank bank = *SoundBank::parse(Rom2::write(long_effect), Rom2::write(std::vector<Bytes>{}));
    const SoundSource e = SoundSource::effect(bank, bank.effects[0]);
    SampleWindow x;
    x.refill(e, 0, false, false);
    EXPECT_TRUE(x.fetch_more());
    // Refilling took samples 0 to 16 for places 15 to 31. Of the twenty samples, 17, 18 and 19 are
    // left for the three advances below.
    EXPECT_EQ(x.fetch_position(), 17u);
    for (std::uint8_t b : {180, 190, 200}) {
        x.advance(e);
        EXPECT_EQ(x[31].left, v(b));
    }
    EXPECT_FALSE(x.fetch_more());
    x.advance(e);
    EXPECT_EQ(x[31], StereoFrame{});
    EXPECT_EQ(x[15].left, v(50));  // the current sample moved on four places
    // Blends places 15 and 16, now samples 4 and 5 after four advances.
    EXPECT_EQ(linear_window_frame(x, 0.5), (StereoFrame{v(50) + 0.5f * (v(60) - v(50)), v(50) + 0.5f * (v(60) - v(50))}));
}

}  // namespace
}  // namespace vantrel::audio
