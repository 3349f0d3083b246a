// Movie::open and the movie's sound in either form.

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "mpeg_fixtures.hpp"
#include "vantrel/mpeg/movie.hpp"
#include "vantrel/testkit/bit_writer.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/mpeg1_writer.hpp"
#include "vantrel/testkit/pes_mux.hpp"

namespace vantrel::mpeg {
namespace {

using testkit::Bytes;
using testkit::MuxTrack;
namespace w = testkit::mpeg1;

// One 16 × 16 I picture of the given luminance.
Bytes tiny_video(int luma) {
    testkit::BitWriter b;
    w::sequence_header(b, 16, 16);
    w::picture_header(b, 0, w::kI);
    w::intra_slice(b, 0, 1, w::kI, luma);
    return b.take();
}

// The first bytes of an ADX stream: 80 00, signature offset 0x20, "(c)CRI" at 30..35.
Bytes adx_like() {
    // Bytes not set here stay zero. That is enough to be recognised as ADX but not to parse as a
    // header, which the refused-header checks in ChoosesAdxByItsSignatureOnly rely on.
    Bytes b(40, 0);
    b[0] = 0x80;
    b[3] = 0x20;
    std::memcpy(b.data() + 30, "(c)CRI", 6);
    return b;
}

// next_picture has three outcomes: an error, an empty optional at the end of the video, or a
// picture. The first two record a failure and give 0, so nothing empty is dereferenced.
std::uint8_t first_luma(Movie& m) {
    auto p = m.video.next_picture();
    EXPECT_TRUE(p && *p);
    return p && *p ? (*p)->y[0] : 0;
}

// The stream ids run against the order of appearance, so choosing the lowest id would give
// luminance 90 and ADX sound instead of 50 and layer II.
TEST(Movie, PicksTheFirstVideoAndTheFirstMpegAudioStream) {
    const MuxTrack tracks[] = {
        {0xBD, Bytes(30, 0x11), {}},              // private stream 1: never sound
        {0xE1, tiny_video(50), {{0, 3600}}},
        {0xE0, tiny_video(90), {{0, 3600}}},
        {0xC1, Bytes{0xFF, 0xFD, 0x84, 0xC0}, {{0, 1800}}},
        {0xC0, adx_like(), {{0, 900}}},
    };
    auto m = Movie::open(testkit::mux_program_stream(tracks));
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(first_luma(*m), 50);  // 0xE1 appears first
    ASSERT_TRUE(m->audio.has_value());
    EXPECT_FALSE(m->audio->is_adx());  // 0xC1 appears first and is layer II
    // The four bytes of 0xC1 are a bare header for a 384-byte frame, so the rate must come from
    // the header alone, without decoding.
    EXPECT_EQ(m->audio->format(), 48000u);
    EXPECT_EQ(m->audio->pts_at(), 1800u);

    // The same ADX bytes that would count as sound under 0xC0 are ignored under 0xBD: the stream
    // id decides, not the content. A movie without sound still opens.
    const MuxTrack private_only[] = {{0xE0, tiny_video(90), {}}, {0xBD, adx_like(), {}}};
    auto silent = Movie::open(testkit::mux_program_stream(private_only));
    ASSERT_TRUE(silent) << silent.error().message();
    EXPECT_FALSE(silent->audio.has_value());
    EXPECT_EQ(first_luma(*silent), 90);
}

TEST(Movie, RefusesFilesWithoutVideoOrWithDamagedPackets) {
    const MuxTrack audio_only[] = {{0xC0, adx_like(), {}}};
    auto none = Movie::open(testkit::mux_program_stream(audio_only));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "mpeg program stream: no video stream");

    const MuxTrack video[] = {{0xE0, tiny_video(90), {}}};
    Bytes file = testkit::mux_program_stream(video);
    file.resize(file.size() - 6);  // cuts the last packet short
    auto broken = Movie::open(file);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().what(), "mpeg packet");
}

TEST(MovieAudio, ChoosesAdxByItsSignatureOnly) {
    struct Case {
        Bytes data;
        bool adx;
    };
    Bytes short_signature = adx_like();
    // The signature fills bytes 30 to 35, so 35 bytes cut off its last letter.
    short_signature.resize(35);
    Bytes offset_one = adx_like();
    // The signature starts two bytes before the offset stored in byte 3 (0x20 − 2 = 30). A stored
    // 1 would place it at −1, before the data, and must simply not match.
    offset_one[3] = 1;
    Bytes not_80 = adx_like();
    not_80[0] = 0x81;
    const Case cases[] = {
        {adx_like(), true}, {short_signature, false}, {offset_one, false}, {not_80, false}, {{}, false},
    };
    for (const Case& c : cases) {
        // The stream id is 0xC0 in each case, so only the bytes can decide, and empty data must
        // count as not ADX.
        MovieAudio a(ps::ElementaryStream{c.data, {}, 0xC0});
        EXPECT_EQ(a.is_adx(), c.adx) << c.data.size();
    }
    // A refused ADX header still makes ADX sound, without a rate and failing every decode.
    MovieAudio refused(ps::ElementaryStream{adx_like(), {{0, 77}, {10, 88}}, 0xC0});
    ASSERT_TRUE(refused.is_adx());
    EXPECT_FALSE(refused.format().has_value());
    EXPECT_EQ(refused.pts_at(), 77u);
    EXPECT_EQ(refused.decode_next().error().message(), "ADX: no ADX header");
    // The start time of ADX sound is a stamp at its very first byte only.
    MovieAudio late(ps::ElementaryStream{adx_like(), {{4, 77}}, 0xC0});
    EXPECT_FALSE(late.pts_at().has_value());
    // Layer II is not validated until it is decoded.
    MovieAudio junk(ps::ElementaryStream{Bytes(10, 0x42), {}, 0xC0});
    EXPECT_FALSE(junk.is_adx());
    EXPECT_FALSE(junk.format().has_value());
    // Ten bytes without a frame header give an error here, not the empty optional that marks the
    // end.
    EXPECT_FALSE(junk.decode_next());
}

// Collects the sound from the current position to its end, so a caller that wants it again must
// rewind first. The guard keeps a decoder that never reports its end from hanging the test.
std::vector<float> all_samples(MovieAudio& a) {
    std::vector<float> out;
    for (int guard = 0; guard < 10000; ++guard) {
        auto b = a.decode_next();
        EXPECT_TRUE(b) << b.error().message();
        if (!b || !*b) break;
        out.insert(out.end(), (*b)->samples.begin(), (*b)->samples.end());
    }
    return out;
}

TEST(Movie, PlaysAdxSoundCarriedInMpegAudioPackets) {
    const Bytes video = testkit::read_file(mpeg_fixtures::video_elementary_stream());
    const Bytes adx = testkit::read_file(mpeg_fixtures::adx_sound());
    const MuxTrack tracks[] = {{0xE0, video, {{0, 9000}}}, {0xC0, adx, {{0, 9000}, {4000, 20000}}}};
    auto m = Movie::open(testkit::mux_program_stream(tracks, 1500));
    ASSERT_TRUE(m) << m.error().message();
    ASSERT_TRUE(m->audio && m->audio->is_adx());
    EXPECT_EQ(m->audio->format(), 48000u);
    EXPECT_EQ(m->audio->pts_at(), 9000u);

    // The reference is the same ADX data decoded without the container, so a difference points at
    // the demultiplexing or at MovieAudio, not at the ADX decoder.
    AdxStream direct(adx, std::nullopt);
    std::vector<float> expected;
    for (;;) {
        auto b = direct.decode();
        ASSERT_TRUE(b);
        if (!*b) break;
        expected.insert(expected.end(), (*b)->samples.begin(), (*b)->samples.end());
    }
    EXPECT_EQ(expected.size(), 2u * 14400);
    EXPECT_EQ(all_samples(*m->audio), expected);
    // The first pass ran to the end. Without the rewind the second would collect nothing.
    m->audio->rewind();
    EXPECT_EQ(all_samples(*m->audio), expected);

    // Calling start() first is optional: first_luma goes straight to next_picture.
    auto seq = m->video.start();
    ASSERT_TRUE(seq) << seq.error().message();
    int pictures = 0;
    std::optional<std::uint64_t> first_pts;
    for (;;) {
        auto p = m->video.next_picture();
        ASSERT_TRUE(p) << p.error().message();
        if (!*p) break;
        // The counter is compared before it is raised, so only the first picture sets first_pts.
        if (pictures++ == 0) first_pts = (*p)->pts;
    }
    EXPECT_EQ(pictures, 6);
    EXPECT_EQ(first_pts, 9000u);
}

TEST(Movie, RewindsLayerTwoSound) {
    auto m = Movie::open(testkit::read_file(mpeg_fixtures::ipb_stream()));
    ASSERT_TRUE(m) << m.error().message();
    ASSERT_TRUE(m->audio.has_value());
    EXPECT_TRUE(m->audio->pts_at().has_value());
    const std::vector<float> first = all_samples(*m->audio);
    // Layer II decoding carries synthesis state from frame to frame. Rewinding must reset it along
    // with the position, or the first samples of the second pass would differ.
    m->audio->rewind();
    EXPECT_EQ(all_samples(*m->audio), first);
}

}  // namespace
}  // namespace vantrel::mpeg

namespace vantrel::mpeg {
namespace {

TEST(Movie, SurvivesCorruptedFiles) {
    // Random bit flips in a whole movie file and in ADX sound: every call returns, and both
    // the pictures and the sound come to an end.
    const Bytes file = testkit::read_file(mpeg_fixtures::ipb_stream());
    const Bytes adx = testkit::read_file(mpeg_fixtures::adx_sound());
    // The environment variable sets the number of rounds for longer runs; without it there are 10.
    const int rounds = std::getenv("VANTREL_FUZZ_ROUNDS") ? std::atoi(std::getenv("VANTREL_FUZZ_ROUNDS")) : 10;
    // The fixed seed repeats the same sequence of flips. All rounds draw from this one generator,
    // so reproducing round n means running the rounds before it too.
    std::mt19937 rng(1172);
    for (int round = 0; round < rounds; ++round) {
        Bytes data = file;
        std::uniform_int_distribution<std::size_t> at(0, data.size() * 8 - 1);
        for (int flips = 1 + round % 30; flips > 0; --flips) {
            const std::size_t bit = at(rng);
            // Bits count from the top of each byte: bit 10 is in byte 1 with mask 0x80 >> 2 =
            // 0x20.
            data[bit / 8] = static_cast<std::uint8_t>(data[bit / 8] ^ (0x80u >> (bit % 8)));
        }
        auto m = Movie::open(data);
        // Refusing a damaged file is a valid outcome; it also skips the ADX part of this round.
        if (!m) continue;
        int calls = 0;
        for (; calls < 10000; ++calls) {
            auto p = m->video.next_picture();
            // An error does not stop the loop, only the end does. The decoder must therefore move
            // forward after each error, or the call limit is reached.
            if (p && !*p) break;
        }
        ASSERT_LT(calls, 10000) << round;
        if (m->audio) {
            for (calls = 0; calls < 10000; ++calls) {
                auto b = m->audio->decode_next();
                if (b && !*b) break;
            }
            ASSERT_LT(calls, 10000) << round;
        }
        Bytes sound = adx;
        for (int flips = 1 + round % 30; flips > 0; --flips) {
            // Both limits are included, so bits 0 to 1600 touch bytes 0 to 200. This keeps the
            // damage at the start of the sound, where the header is.
            const std::size_t bit = std::uniform_int_distribution<std::size_t>(0, 200 * 8)(rng);
            sound[bit / 8] = static_cast<std::uint8_t>(sound[bit / 8] ^ (0x80u >> (bit % 8)));
        }
        MovieAudio a(ps::ElementaryStream{sound, {}, 0xC0});
        for (calls = 0; calls < 100000; ++calls) {
            auto b = a.decode_next();
            // Unlike the loops above, this one also stops at an error: ADX sound with a refused
            // header fails every decode and would never report an end.
            if (!b || !*b) break;
        }
        ASSERT_LT(calls, 100000) << round;
    }
}

}  // namespace
}  // namespace vantrel::mpeg
