/*
 * Checks the mixer from outside: most tests build a Mixer over the fixture bank, apply command
 * words, mix a counted number of frames and compare voice state and output samples. Commands act
 * at once, so state can be checked between apply() and the next mix. Output is interleaved stereo,
 * so frame k has its left value at 2 * k and its right value at 2 * k + 1. Many expected values
 * are exact because the default output rate equals most effects' rate, which makes one frame one
 * input sample.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "vantrel/testkit/alloc_count.hpp"
#include "mixer_fixture.hpp"
#include "vantrel/audio/mixer.hpp"
#include "vantrel/audio/sinc_table.hpp"

namespace vantrel::audio {
namespace {

using namespace mixer_fixture;

// The defaults are nearest resampling, no smoothing, no extra voices and 8000 Hz output; a test
// that depends on something else passes it in.
Mixer make(std::uint64_t s = settings(), std::uint32_t rate = kRate) { return Mixer(bank(), volumes(), rate, s); }

// Slots come back in ascending order, so a test can compare the result directly with a literal
// list.
std::vector<std::size_t> held_voices(const Mixer& m) {
    std::vector<std::size_t> held;
    for (std::size_t i = 0; i < kVoices; ++i)
        if (m.voice(i).held()) held.push_back(i);
    return held;
}

// Half-open: range(0, 8) gives 0 to 7.
std::vector<std::size_t> range(std::size_t from, std::size_t to) {
    std::vector<std::size_t> r;
    for (std::size_t i = from; i < to; ++i) r.push_back(i);
    return r;
}

// Effects use voices 0 to 7, and 10 to 33 as well when extra voices are on; tracks use only 8 and
// 9. A play that finds its group full is dropped and takes no voice from a sound already playing.
TEST(Mixer, VoicesComeFromFixedGroupsAndAFullGroupDropsThePlay) {
    struct Case {
        const char* name;
        bool extra;
        std::vector<std::uint16_t> ids;
        std::vector<std::size_t> held;
        std::optional<std::uint16_t> dropped;
    };
    std::vector<std::uint16_t> nine, thirty_three;
    // Ids 6 to 14, all plain 2000-sample effects. The first eight fill voices 0 to 7, so id 14 is
    // the one dropped.
    for (std::uint16_t id = 6; id < 6 + 9; ++id) nine.push_back(id);
    for (std::uint16_t id = 6; id < 6 + 33; ++id) thirty_three.push_back(id);
    std::vector<std::size_t> effect_voices = range(0, 8);
    for (std::size_t i = 10; i < 34; ++i) effect_voices.push_back(i);
    // In the last case id 53 is one past the 52 effects and 411 one past the four tracks, which
    // start at 407. The valid id 6 comes last and still gets voice 0, showing that the refused ids
    // used up no slot.
    const Case cases[] = {
        {"a ninth effect without extra voices", false, nine, range(0, 8), std::uint16_t{14}},
        {"the 33rd effect with extra voices", true, thirty_three, effect_voices, std::uint16_t{38}},
        {"a third track", false, {kTrackA, kTrackB, kTrackC}, {8, 9}, kTrackC},
        {"tracks and effects keep apart", false, {kTrackA, 6, 7}, {0, 1, 8}, std::nullopt},
        {"no sound: id 0, an id past the bank, 425", false, {0, 53, 411, 425, 6}, {0}, std::nullopt},
    };
    for (const Case& c : cases) {
        Mixer m = make(settings(Resampler::Nearest, false, c.extra));
        for (std::uint16_t id : c.ids) m.apply(play(id));
        EXPECT_EQ(held_voices(m), c.held) << c.name;
        if (c.dropped) {
            EXPECT_FALSE(m.voice_for(*c.dropped)) << c.name;
        }
    }
}

// A second play of a held id must not take a second voice. It resets position, frame count and
// volume, but with smoothing on it leaves the current gain where it is, so the level does not
// jump.
TEST(Mixer, ReplayingAPlayingIdRestartsItInTheSameVoice) {
    for (const bool smooth : {false, true}) {
        Mixer m = make(settings(Resampler::Nearest, smooth));
        m.apply(play(6));
        m.apply(play(7));
        (void)mix(m, 10);
        m.apply(volume(7, 0));
        (void)mix(m, 10);
        // With smoothing, ten frames at 1/40 each have brought the gain from 1 to about 0.75.
        // Without it the gain is already 0, and the replay puts it straight back to 1.
        const float before = m.voice(1).current_gain;
        m.apply(play(7));
        const Voice& v = m.voice(1);
        EXPECT_EQ(v.id, 7);
        EXPECT_EQ(v.position, 0u);
        EXPECT_EQ(v.consumed, 0u);
        EXPECT_EQ(v.volume_value, 127);
        EXPECT_EQ(v.target_gain, 1.0f);
        // With smoothing the gain goes on from where the ramp had taken it.
        EXPECT_EQ(v.current_gain, smooth ? before : 1.0f) << smooth;
        if (smooth) {
            EXPECT_LT(before, 1.0f);
        }
        EXPECT_EQ(held_voices(m), (std::vector<std::size_t>{0, 1}));
    }
}

// A voice stays held after its source ends, silent, until a whole block has passed: 4096 frames
// for effects and 8192 for tracks. Even a source with no samples holds its voice for one full
// block.
TEST(Mixer, EndedVoicesHoldASilentTailOfWholeBlocks) {
    struct Case {
        const char* name;
        std::uint16_t id;
        std::uint32_t rate;     // output rate: each of these sounds steps one input sample a frame
        std::uint64_t sound;    // frames until the source ends
        std::uint64_t freed;    // frames until the voice is free
    };
    const Case cases[] = {
        {"1000-sample one-shot", kOneShot1000, kRate, 1000, 4096},
        {"4096-sample one-shot", kOneShot4096, kRate, 4096, 4096},
        {"zero-length effect", kEmpty, kRate, 0, 4096},
        {"100-frame track", kTrackA, kTrackRate, 100, 8192},
        {"zero-length track", kEmptyTrack, kTrackRate, 0, 8192},
    };
    for (const Case& c : cases) {
        Mixer m = make(settings(), c.rate);
        m.apply(play(c.id));
        // Stops one frame short of the release point, so the voice must still be found here and be
        // gone after the single frame mixed at the end.
        const std::vector<float> heard = mix(m, c.freed - 1);
        const std::optional<std::size_t> slot = m.voice_for(c.id);
        ASSERT_TRUE(slot) << c.name;
        // A sound of whole blocks is freed by the step that ends it.
        EXPECT_EQ(m.voice(*slot).ended, c.sound < c.freed) << c.name;
        if (c.sound < c.freed) {
            // The tail is a frame count measured from the start of the sound, not the number of
            // frames left: it reads 4096 here although only one frame remains.
            EXPECT_EQ(m.voice(*slot).tail, c.freed) << c.name;
        }
        // Each value is checked, with k / 2 as its frame number. This works because the sources
        // used here contain no zero samples, so a zero can only be the tail.
        for (std::size_t k = 0; k < heard.size(); ++k)
            ASSERT_EQ(heard[k] != 0.0f, k / 2 < c.sound) << c.name << " frame " << k / 2;
        (void)mix(m, 1);
        EXPECT_FALSE(m.voice_for(c.id)) << c.name;
    }
}

// Release depends on the sound: a one-shot, a track or a loop over the whole sample is freed at
// once, while a loop with samples after it leaves the loop and plays those samples once.
TEST(Mixer, ReleaseFreesAPlaysTheSectionAfterTheLoopOnce) {
    Mixer m = make();
    // Effects take the lowest free voices in order of play, so kReleaseLoop is in voice 1
    // throughout.
    for (std::uint16_t id : {kWholeLoop, kReleaseLoop, kTrackA, kOneShot1000}) m.apply(play(id));
    (void)mix(m, 150);  // the release loop has wrapped once: position 150 - 90 = 60
    ASSERT_EQ(m.voice(1).position, 60u);

    m.apply(release(kWholeLoop));
    m.apply(release(kTrackA));
    m.apply(release(kOneShot1000));
    EXPECT_FALSE(m.voice_for(kWholeLoop));
    EXPECT_FALSE(m.voice_for(kTrackA));
    EXPECT_FALSE(m.voice_for(kOneShot1000));

    m.apply(release(kReleaseLoop));
    // The jump goes to the loop's end, sample 100, wherever the loop stood. The frame count
    // restarts at zero, so the block tail is measured from the release: the section's 100 samples
    // end at count 100 and the tail at 4096.
    EXPECT_EQ(m.voice(1).position, 100u);
    EXPECT_EQ(m.voice(1).consumed, 0u);
    (void)mix(m, 30);
    m.apply(release(kReleaseLoop));  // inside the section: nothing happens
    EXPECT_EQ(m.voice(1).position, 130u);
    EXPECT_EQ(m.voice(1).consumed, 30u);
    (void)mix(m, 70);
    EXPECT_TRUE(m.voice(1).ended);
    EXPECT_EQ(m.voice(1).tail, 4096u);
    m.apply(release(kReleaseLoop));  // ended: nothing happens either
    EXPECT_TRUE(m.voice(1).ended);
    // Id 0 names no sound, so voice 1, still in its tail, remains the only one held.
    m.apply(release(0));
    EXPECT_EQ(held_voices(m), std::vector<std::size_t>{1});
}

// For ordinary effects the rate is base * (256 - value) / 256, always worked from the base rate
// and not from the last result: 64 gives 8000 * 192 / 256 = 6000, and -256 doubles it to 16000. Id
// 49 instead uses (129 + value) / 256, so 127 restores its full 22050.
TEST(Mixer, PitchScalesTheSlotsRateAndRefusesRatesOutOfRange) {
    struct Step {
        std::uint16_t id;
        std::int16_t value;
        std::uint32_t rate;  // after the step
    };
    struct Case {
        const char* name;
        std::uint16_t id;
        std::uint32_t start;
        std::vector<Step> steps;
    };
    // A refused value keeps the last accepted rate, hence 1750 repeated after 200. For kLowRate
    // the two steps give 100 for different reasons: value 1 works out at 99 and is refused, while
    // -1 works out at 100.39 and is cut to 100.
    const Case cases[] = {
        {"id 49 plays slowed; its scale runs the other way", kSlowed, 22050 * 129 / 256,
         {{kSlowed, 127, 22050}, {kSlowed, 0, 22050 * 129 / 256}, {kSlowed, 1, 22050 * 130 / 256}}},
        {"each step lowers by 1/256", 6, kRate,
         {{6, 64, 6000}, {6, -256, 16000}, {6, 0, kRate}, {6, 200, 1750},
          {6, 255, 1750}, {6, 256, 1750}, {6, -32768, 1750}}},  // 31 Hz, 0 Hz and 1,032,000 Hz refused
        {"below 100 Hz the rate stays", kLowRate, 100, {{kLowRate, 1, 100}, {kLowRate, -1, 100}}},
        {"a track plays at 44,100 Hz", kTrackA, kTrackRate, {{kTrackA, 100, kTrackRate}}},
        {"no voice", 6, kRate, {{7, 64, kRate}}},
    };
    for (const Case& c : cases) {
        Mixer m = make();
        m.apply(play(c.id));
        const std::size_t slot = *m.voice_for(c.id);
        EXPECT_EQ(m.voice(slot).rate, c.start) << c.name;
        for (const Step& s : c.steps) {
            m.apply(pitch(s.id, s.value));
            EXPECT_EQ(m.voice(slot).rate, s.rate) << c.name << " " << s.value;
            // The value is stored even when the rate does not change, as for a track or a refused
            // rate.
            if (s.id == c.id) {
                EXPECT_EQ(m.voice(slot).pitch_value, s.value) << c.name;
            }
        }
    }
}

// The stored value, not the rate, says which command came last. After the refused 200 the rate is
// still 100, and going back to 0 computes 100 again.
TEST(Mixer, ARefusedPitchIsStoredSoTheSameValueAgainIsIgnored) {
    Mixer m = make();
    m.apply(play(kLowRate));
    m.apply(pitch(kLowRate, 200));  // 100 × 56 / 256 = 21 Hz: refused
    EXPECT_EQ(m.voice(0).rate, 100u);
    EXPECT_EQ(m.voice(0).pitch_value, 200);
    m.apply(pitch(kLowRate, 0));
    m.apply(pitch(kLowRate, 0));
    EXPECT_EQ(m.voice(0).rate, 100u);
}

// The gain is 10^(a / 2000), with a in hundredths of a decibel, running from 0 at a product of 1
// down to -10000 at 0. A product of 0.5 gives a = -5000, or -50 dB. Anything below -9999 is
// silence, products above 1 are held at full, and NaN gives silence.
TEST(VolumeGain, DecibelsFromTheVolumeProduct) {
    struct Case {
        double v;
        float want;
    };
    const Case cases[] = {
        {1.0, 1.0f},
        {0.5, std::pow(10.0f, -2.5f)},
        {0.0, 0.0f},
        {-0.5, 0.0f},
        {0.0001, std::pow(10.0f, -9999.0f / 2000.0f)},  // the quietest sound still heard
        {0.00009, 0.0f},
        {2.0, 1.0f},  // held at full
        {1e300, 1.0f},   // e saturates
        {-1e300, 0.0f},  // e saturates the other way: a far below -9999
        {std::numeric_limits<double>::quiet_NaN(), 0.0f},
    };
    for (const Case& c : cases) EXPECT_EQ(volume_gain(c.v), c.want) << c.v;
}

// The product is (table byte / 127) * (command volume / 127). Table bytes 128 and 255 must be
// silent, not louder than 127, which is what reading them as negative numbers gives. A command
// volume of 254 doubles the product, and the gain is held at 1.
TEST(Mixer, GainComesFromTheTableByteAndTheCommandVolume) {
    struct Case {
        std::uint8_t table;
        std::int16_t volume;  // -1: only the Play
        float want;
    };
    const Case cases[] = {
        {127, -1, 1.0f},  {127, 127, 1.0f}, {127, 0, 0.0f}, {0, -1, 0.0f},
        {128, -1, 0.0f},  {255, -1, 0.0f},  {127, 254, 1.0f},
        {127, -127, 0.0f},
        {127, 64, volume_gain((127.0 / 127.0) * (64.0 / 127.0))},
    };
    for (const Case& c : cases) {
        std::array<std::uint8_t, kVolumeCount> table = volumes();
        // The volume table is indexed by the id itself, whereas the bank's effects are indexed by
        // id - 1.
        table[6] = c.table;
        Mixer m(bank(), table, kRate, settings());
        m.apply(play(6));
        if (c.volume >= -127 && c.volume != -1) m.apply(volume(6, c.volume));
        EXPECT_EQ(m.voice(0).target_gain, c.want) << int{c.table} << " " << c.volume;
        // Smoothing is off, so the current gain reaches the target without any mixing.
        EXPECT_EQ(m.voice(0).current_gain, c.want) << int{c.table} << " " << c.volume;
        const std::vector<float> out = mix(m, 1);
        EXPECT_EQ(out[0], kHigh * c.want);
    }
}

// Five milliseconds are rate / 200 frames, so 8000 Hz gives 40 frames and a step of 1/40. At 100
// Hz that is half a frame, and the step is capped at 1 instead of becoming 2. A rate of 0 is
// treated as 1.
TEST(Mixer, RampStepIsFullScaleInFiveMilliseconds) {
    struct Case {
        std::uint32_t rate;
        float step;
    };
    const Case cases[] = {{8000, 1.0f / 40.0f}, {48000, 1.0f / 240.0f}, {44100, static_cast<float>(1.0 / 220.5)},
                          {100, 1.0f}, {0, 1.0f}};
    for (const Case& c : cases) {
        const Mixer m = make(settings(), c.rate);
        EXPECT_EQ(m.ramp_step(), c.step) << c.rate;
        EXPECT_EQ(m.rate(), std::max<std::uint32_t>(c.rate, 1));
    }
}

TEST(Mixer, SetVolumeZeroSilencesAtOnceOrOverFiveMilliseconds) {
    for (const bool smooth : {false, true}) {
        Mixer m = make(settings(Resampler::Nearest, smooth));
        m.apply(play(6));
        m.apply(volume(6, 0));
        EXPECT_EQ(m.voice(0).target_gain, 0.0f);
        const std::vector<float> out = mix(m, 48);
        if (!smooth) {
            for (float x : out) ASSERT_EQ(x, 0.0f);
            continue;
        }
        // 40 frames of 1/40 each: the first frame already steps once.
        EXPECT_NEAR(out[0], kHigh * (1.0f - 1.0f / 40.0f), 1e-6f);
        // Index 19 is the twentieth frame, and 1 - 20/40 leaves half the level.
        EXPECT_NEAR(out[2 * 19], kHigh * 0.5f, 1e-5f);
        for (std::size_t k = 2; k < out.size(); k += 2) ASSERT_LE(out[k], out[k - 2]);
        EXPECT_GT(out[2 * 38], 0.0f);
        // Frame 40 is the first one checked for exact zero. Frame 39 takes the fortieth step, and
        // since 1/40 has no exact float form, repeated steps need not land on zero there.
        EXPECT_EQ(out[2 * 40], 0.0f);
        m.apply(volume(6, 0));  // unchanged: ignored
        EXPECT_EQ(m.voice(0).volume_value, 0);
    }
}

// Pause marks the voices held at that moment, and a paused voice keeps its position. The mixer's
// own flag outlives StopAll, yet a sound played afterwards starts unpaused and is heard even while
// paused() is true.
TEST(Mixer, PauseHoldsVoicesAndStopAllKeepsThePause) {
    Mixer m = make();
    m.apply(play(6));
    (void)mix(m, 5);
    m.apply(pause(true));
    EXPECT_EQ(m.voice(0).paused, 1);
    for (float x : mix(m, 5)) ASSERT_EQ(x, 0.0f);
    EXPECT_EQ(m.voice(0).position, 5u);

    m.apply(stop_all());
    EXPECT_TRUE(held_voices(m).empty());
    EXPECT_TRUE(m.paused());
    m.apply(play(7));
    EXPECT_EQ(m.voice(0).paused, 0);
    EXPECT_EQ(mix(m, 1)[0], kHigh);
    m.apply(pause(false));
    EXPECT_FALSE(m.paused());
}

// Frame n, counted from 1, holds n / 128 on the left and its negative on the right. A sample value
// therefore names its frame, and the division by a power of two keeps it exact for equality
// checks.
std::shared_ptr<ExternalStream> stream_of(std::size_t frames, std::uint32_t rate = kRate) {
    auto s = std::make_shared<ExternalStream>(rate);
    std::vector<float> samples;
    for (std::size_t i = 0; i < frames; ++i) {
        samples.push_back(static_cast<float>(i + 1) / 128.0f);
        samples.push_back(-static_cast<float>(i + 1) / 128.0f);
    }
    s->push(samples, 2);
    return s;
}

// The window holds the current frame and 16 ahead, so priming takes 17 of the 20 frames and leaves
// 3 queued. Those three allow three advances, up to frame 4. The next advance needs a frame that
// is not there, so the stream stalls until more arrive or it is finished.
TEST(Mixer, ExternalStreamPrimesStallsAndCountsSilenceOnceFinished) {
    Mixer m = make();
    auto s = stream_of(20);
    m.set_external(s);
    // Priming takes 17 frames and counts none; the first frame heard is the stream's first.
    std::vector<float> out = mix(m, 1);
    EXPECT_EQ(s->frames_consumed(), 0u);
    EXPECT_EQ(s->queued(), 3u);
    EXPECT_EQ(out[0], 1.0f / 128.0f);
    EXPECT_EQ(out[1], -1.0f / 128.0f);
    out = mix(m, 3);
    EXPECT_EQ(s->frames_consumed(), 3u);
    EXPECT_EQ(out[4], 4.0f / 128.0f);

    // Empty and unfinished: nothing is added and nothing moves.
    m.apply(play(6));
    out = mix(m, 4);
    EXPECT_EQ(s->frames_consumed(), 3u);
    for (std::size_t k = 0; k < out.size(); k += 2) EXPECT_EQ(out[k], kHigh);

    // Finished: the window drains, then silence, counted all the way.
    s->finish();
    m.apply(stop_all());
    out = mix(m, 20);
    // Frames 5 to 20 are the 16 still in the window, and the last four of the twenty are silence.
    // All twenty count, taking the total from 3 to 23.
    EXPECT_EQ(s->frames_consumed(), 23u);
    EXPECT_EQ(out[0], 5.0f / 128.0f);
    EXPECT_EQ(out[2 * 15], 20.0f / 128.0f);
    EXPECT_EQ(out[2 * 16], 0.0f);

    // Paused: the stream waits too.
    m.apply(pause(true));
    (void)mix(m, 5);
    EXPECT_EQ(s->frames_consumed(), 23u);

    // A new stream starts its window over.
    auto t = stream_of(18);
    m.apply(pause(false));
    m.set_external(t);
    out = mix(m, 2);
    // Priming again took 17 of the 18 frames uncounted. The second output frame makes the only
    // advance, so the count is 1 and frame 2 is heard.
    EXPECT_EQ(t->frames_consumed(), 1u);
    EXPECT_EQ(out[2], 2.0f / 128.0f);
    m.set_external(nullptr);
    EXPECT_EQ(mix(m, 1)[0], 0.0f);
}

// Nearest keeps the current frame until the position reaches the next one and does not round up:
// at half rate, position 0.5 still gives frame 1, where Linear gives 1.5 times a.
TEST(Mixer, ExternalStreamIsResampledToTheOutputRate) {
    struct Case {
        Resampler r;
        std::uint32_t rate;  // the stream's
        std::vector<float> left;  // the frames heard
    };
    const float a = 1.0f / 128.0f;
    const Case cases[] = {
        {Resampler::Nearest, kRate / 2, {a, a, 2 * a, 2 * a, 3 * a}},
        {Resampler::Linear, kRate / 2, {a, 1.5f * a, 2 * a, 2.5f * a, 3 * a}},
        {Resampler::Nearest, kRate * 2, {a, 3 * a, 5 * a, 7 * a, 9 * a}},
    };
    for (const Case& c : cases) {
        Mixer m = make(settings(c.r));
        auto s = stream_of(40, c.rate);
        m.set_external(s);
        const std::vector<float> out = mix(m, c.left.size());
        for (std::size_t i = 0; i < c.left.size(); ++i)
            EXPECT_FLOAT_EQ(out[2 * i], c.left[i]) << int{c.r.byte()} << " " << c.rate << " frame " << i;
    }
}

// The other resamplers need not keep a voice's window current, so changing to Sinc rebuilds it at
// the voice's position. The test compares each window with one refilled by hand at position 7, the
// number of frames mixed.
TEST(Mixer, SwitchingToSincRefillsTheWindowsOfHeldVoices) {
    const std::shared_ptr<const SoundBank> b = bank();
    Mixer m(b, volumes(), kRate, settings(Resampler::Nearest));
    m.apply(play(kRamp));
    m.apply(play(kOneShot1000));
    (void)mix(m, 7);
    // A second word before any mixing leaves the windows as the switch made them.
    m.set_settings(settings(Resampler::Sinc));
    m.set_settings(settings(Resampler::Linear));
    EXPECT_EQ(m.settings(), settings(Resampler::Linear));
    for (std::size_t i : {0, 1}) {
        const Voice& v = m.voice(i);
        SampleWindow want;
        want.refill(SoundSource::effect(*b, b->effects[v.index]), 7, false, false);
        EXPECT_EQ(v.window.ring(), want.ring()) << i;
        EXPECT_EQ(v.window.fetch_position(), want.fetch_position()) << i;
    }
    // Sample 7 of the ramp is byte 4 * 7 = 28.
    EXPECT_EQ(m.voice(0).window[kWindowCurrent].left, effect_sample_value(28));

    // Sinc to sinc refills nothing.
    m.set_settings(settings(Resampler::Sinc));
    (void)mix(m, 3);
    const SampleWindow after = m.voice(0).window;
    // Only the smoothing flag differs here, so the settings word changes while the resampler stays
    // Sinc.
    m.set_settings(settings(Resampler::Sinc, true));
    EXPECT_EQ(m.voice(0).window.ring(), after.ring());
}

// Rebuilds the expected output with a separate window and fraction at ratios of 1, below 1 and
// above 1. Both channels are compared with the left result because effects are mono.
TEST(Mixer, SincPlaysTheFilteredWindowOfTheLeftChannel) {
    const std::shared_ptr<const SoundBank> b = bank();
    const SincTable& table = sinc_table();
    for (const std::uint32_t out_rate : {kRate, 11025u, 6000u}) {
        Mixer m(b, volumes(), out_rate, settings(Resampler::Sinc));
        m.apply(play(kRamp));
        const std::vector<float> out = mix(m, 3);
        SampleWindow w;
        const SoundSource src = SoundSource::effect(*b, b->effects[kRamp - 1]);
        w.refill(src, 0, false, false);
        const double ratio = static_cast<double>(kRate) / out_rate;
        double fraction = 0.0;
        for (std::size_t i = 0; i < 3; ++i) {
            // The ramp starts at -1: the filter's overshoot is clipped.
            const float want = std::clamp(sinc_frame(table, w, ratio, fraction, true).left, -1.0f, 1.0f);
            EXPECT_EQ(out[2 * i], want) << out_rate << " " << i;
            EXPECT_EQ(out[2 * i + 1], want) << out_rate << " " << i;
            fraction += ratio;
            // The frame is filtered before the position moves. With a ratio above 1 a single
            // output frame can pass more than one input sample, which is why this is a loop.
            while (fraction >= 1.0) {
                fraction -= 1.0;
                w.advance(src);
            }
        }
    }
}

// The order is averaging, then master volume, then clipping. The track's 0.5 and -0.25 average to
// 0.125, and a master of 2 makes that 0.25. With a master of 3 the left side reaches 1.5 and is
// cut to 1, while the right side stays at -0.75.
TEST(Mixer, MonoAndMasterVolumeThenClip) {
    struct Case {
        const char* name;
        std::uint16_t id;
        std::uint32_t rate;
        bool mono;
        float master;
        float left, right;
    };
    const Case cases[] = {
        {"stereo", kTrackA, kTrackRate, false, 1.0f, 0.5f, -0.25f},
        {"mono averages", kTrackA, kTrackRate, true, 1.0f, 0.125f, 0.125f},
        {"mono then master", kTrackA, kTrackRate, true, 2.0f, 0.25f, 0.25f},
        {"master above 1 clips", kTrackA, kTrackRate, false, 3.0f, 1.0f, -0.75f},
        {"and clips below", kTrackA, kTrackRate, false, 8.0f, 1.0f, -1.0f},
        {"half", kOneShot1000, kRate, false, 0.5f, 0.25f, 0.25f},
    };
    for (const Case& c : cases) {
        Mixer m = make(settings(Resampler::Nearest, false, false, c.mono, c.master), c.rate);
        m.apply(play(c.id));
        const std::vector<float> out = mix(m, 2);
        EXPECT_EQ(out[0], c.left) << c.name;
        EXPECT_EQ(out[1], c.right) << c.name;
    }
}

// Five values hold two whole frames; the fifth must keep its 9.0.
TEST(Mixer, AnOddTrailingValueIsLeftAlone) {
    Mixer m = make();
    m.apply(play(6));
    std::vector<float> out(5, 9.0f);
    m.mix(out);
    EXPECT_EQ(out, (std::vector<float>{kHigh, kHigh, kHigh, kHigh, 9.0f}));
}

// Mixing and commands must not touch the heap for any resampler. The sinc table is requested
// first, so any work done on its first use falls outside the count.
TEST(Mixer, MixingAllocatesNothing) {
    (void)sinc_table();
    for (const std::uint8_t r : {Resampler::Nearest, Resampler::Linear, Resampler::Sinc}) {
        Mixer m = make(settings(r, true, true), 48000);
        // 32 effects and two tracks fill both voice groups, so the heaviest load is measured.
        for (std::uint16_t id = 6; id < 6 + 32; ++id) m.apply(play(id));
        m.apply(play(kTrackA));
        m.apply(play(kTrackB));
        // 2048 output frames at 48000 Hz use about 1882 frames at 44100 Hz, so the 4000 queued
        // keep the stream running through both mixes.
        m.set_external(stream_of(4000, 44100));
        std::vector<float> out(2 * 1024);
        const std::size_t before = testkit::allocations_so_far();
        m.mix(out);
        m.apply(pitch(6, 30));
        m.apply(volume(7, 30));
        m.mix(out);
        EXPECT_EQ(testkit::allocations_so_far(), before) << int{r};
    }
}

}  // namespace
}  // namespace vantrel::audio
