// ADX and AICA ADPCM decoding.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mpeg_fixtures.hpp"
#include "vantrel/dreamcast/aica_adpcm.hpp"
#include "vantrel/mpeg/adx.hpp"
#include "vantrel/mpeg/mp2.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace vantrel::mpeg {
namespace {

using testkit::Bytes;
using testkit::ByteWriter;

// The defaults describe a header that parses, so a test changes just the fields it is about. A
// block of 18 bytes is a 2-byte scale and 16 bytes of nibbles, which makes 32 samples for one
// channel.
struct AdxFields {
    unsigned channels = 1;
    unsigned block = 18;
    std::uint32_t rate = 48000;
    std::uint32_t total = 1000;
    std::uint16_t cutoff = 500;
    std::uint16_t signature_offset = 0x20;
    unsigned encoding = 3;
    unsigned bits = 4;
};

// The header and the "(c)CRI" signature; sample data starts at signature_offset + 4.
Bytes adx_header(const AdxFields& s) {
    ByteWriter w;
    // The fixed fields written here come to 20 bytes, with multi-byte values big-endian.
    w.u8(0x80).u8(0x00).u16be(s.signature_offset);
    w.u8(static_cast<std::uint8_t>(s.encoding)).u8(static_cast<std::uint8_t>(s.block));
    w.u8(static_cast<std::uint8_t>(s.bits)).u8(static_cast<std::uint8_t>(s.channels));
    w.u32be(s.rate).u32be(s.total).u16be(s.cutoff).u16be(0x0400);
    Bytes out = w.take();
    // A signature offset below 2 leaves the signature where offset 0x20 would have it.
    const std::size_t at = s.signature_offset >= 2 ? s.signature_offset : 0x20;
    // The signature takes the 6 bytes from at - 2 to at + 3, so at + 4 is the least size that
    // holds it. At 0x20 the result is 36 bytes. A small offset puts the signature over the fixed
    // fields, and the size stays 20.
    out.resize(std::max<std::size_t>(out.size(), at + 4), 0);
    std::memcpy(out.data() + at - 2, "(c)CRI", 6);
    return out;
}

// One block: the scale, then nibbles (high first) repeating `nibbles`.
Bytes adx_block(unsigned block_size, std::int16_t scale, std::initializer_list<int> nibbles) {
    // The cast to unsigned keeps the sign out of the shift: -1 is stored as FF FF and -32768 as 80
    // 00.
    Bytes b{static_cast<std::uint8_t>(static_cast<std::uint16_t>(scale) >> 8), static_cast<std::uint8_t>(scale)};
    const std::vector<int> n(nibbles);
    // Written as k + 2 < block_size because block_size - 2 would wrap for sizes below 2. The
    // nibble list must not be empty, as its size is the divisor of the remainder below.
    for (unsigned k = 0; k + 2 < block_size; ++k) {
        // Masking with 15 gives the four-bit two's complement form, so -2 and 0xE in a list mean
        // the same nibble.
        const int hi = n[(2 * k) % n.size()] & 15, lo = n[(2 * k + 1) % n.size()] & 15;
        b.push_back(static_cast<std::uint8_t>((hi << 4) | lo));
    }
    return b;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Calls decode() until it returns an empty value, which is the normal end. An error is recorded as
// a test failure and also ends the loop, so callers get the blocks decoded up to then and the
// stream is left where it stopped.
std::vector<AudioBlock> decode_all(AdxStream& s) {
    std::vector<AudioBlock> out;
    // The cap turns a stream that never reports its end into a failed test instead of a hang.
    for (int guard = 0; guard < 1000; ++guard) {
        auto b = s.decode();
        EXPECT_TRUE(b) << b.error().message();
        if (!b || !*b) return out;
        out.push_back(std::move(**b));
    }
    ADD_FAILURE() << "never ended";
    return out;
}

TEST(AdxHeader, FloorsThePredictionCoefficients) {
    struct Case {
        std::uint32_t rate;
        std::uint16_t cutoff;
        std::int32_t coef1, coef2;
    };
    // The coefficients are fixed point with 12 fraction bits, so 8192 is 2.0 and -4096 is -1.0.
    // The negative coef2 shows the direction of rounding: at 44100 it is about -3283.1, which only
    // flooring takes to -3284.
    const Case cases[] = {
        {44100, 500, 7334, -3284},
        {48000, 500, 7400, -3343},
        {0, 0, 8192, -4096},  // a rate of 0 counts as 1; cos(0) makes z exactly 1
    };
    for (const Case& c : cases) {
        AdxFields s;
        s.rate = c.rate;
        s.cutoff = c.cutoff;
        auto h = AdxHeader::parse(adx_header(s));
        ASSERT_TRUE(h) << h.error().message();
        EXPECT_EQ(h->coef1, c.coef1) << c.rate;
        EXPECT_EQ(h->coef2, c.coef2) << c.rate;
        EXPECT_EQ(h->sample_rate, c.rate);
        EXPECT_EQ(h->data_offset, 0x24u);
        EXPECT_EQ(h->total_samples, 1000u);
    }
}

TEST(AdxHeader, RefusesForeignOrUnsupportedHeaders) {
    // Changes one thing in an otherwise valid header, so a refusal can be put down to that field.
    auto with = [](auto change) {
        AdxFields s;
        change(s);
        return adx_header(s);
    };
    Bytes wrong_signature = adx_header({});
    // The signature starts at 0x1E, so this index is its last letter; a check of only the first
    // five characters would miss the change.
    wrong_signature[0x20 + 3] = 'J';
    Bytes not_80 = adx_header({});
    not_80[0] = 0x81;
    // With offset 15 the signature fills bytes 13 to 18. Cutting the 20 bytes to 19 therefore
    // leaves it whole, and the length check is what has to refuse the header.
    Bytes nineteen = adx_header(AdxFields{.signature_offset = 15});
    nineteen.resize(19);
    struct Case {
        Bytes bytes;
        const char* message;
    };
    // A block of 2 would hold the scale and no samples. For signature_offset 1 the signature still
    // stands at its usual place, so the offset field alone causes the refusal.
    const Case cases[] = {
        {{0x80, 0x00, 0x00}, "ADX: no ADX header"},
        {not_80, "ADX: no ADX header"},
        {with([](AdxFields& s) { s.signature_offset = 1; }), "ADX: no ADX header"},
        {wrong_signature, "ADX: no ADX header"},
        {nineteen, "ADX: header shorter than 20 bytes"},
        {with([](AdxFields& s) { s.block = 2; }), "ADX: encoding 3, 4-bit, block 2, 1 channels"},
        {with([](AdxFields& s) { s.channels = 0; }), "ADX: encoding 3, 4-bit, block 18, 0 channels"},
        {with([](AdxFields& s) { s.encoding = 2; }), "ADX: encoding 2, 4-bit, block 18, 1 channels"},
        {with([](AdxFields& s) { s.bits = 8; }), "ADX: encoding 3, 8-bit, block 18, 1 channels"},
    };
    for (const Case& c : cases) {
        auto h = AdxHeader::parse(c.bytes);
        ASSERT_FALSE(h) << c.message;
        EXPECT_EQ(h.error().message(), c.message);
    }
    // A stream without a header reports it on every call.
    AdxStream s(with([](AdxFields& a) { a.block = 2; }), 90);
    EXPECT_FALSE(s.header().has_value());
    // decode() gives the general message here, not the one about the block size that parse() gives
    // for such a header.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(s.decode().error().message(), "ADX: no ADX header");
}

TEST(AdxStream, DecodesBlocksWithTheTwoSamplePrediction) {
    AdxFields fields;
    fields.total = 64;
    const Bytes header = adx_header(fields);
    const AdxHeader h = *AdxHeader::parse(header);
    // Frame 1: scale 100, nibbles 3, -2 (0xE), 7, -8; frame 2: silence, so the history decays.
    const Bytes data = join({header, adx_block(18, 100, {3, 0xE, 7, 8}), adx_block(18, 0, {0})});
    AdxStream s(data, std::nullopt);
    const auto blocks = decode_all(s);
    ASSERT_EQ(blocks.size(), 1u);
    const AudioBlock& b = blocks[0];
    EXPECT_EQ(b.channels, 1u);
    EXPECT_EQ(b.sample_rate, 48000u);
    EXPECT_EQ(b.offset, 0x24u);
    EXPECT_FALSE(b.pts.has_value());
    ASSERT_EQ(b.samples.size(), 64u);
    // Recomputes the expected output from the parsed coefficients. The first samples are 300, then
    // -200 + (7400 * 300 >> 12) = -200 + 541 = 341, then 700 + 371 = 1071.
    std::int32_t s1 = 0, s2 = 0;
    const int nibble[4] = {3, -2, 7, -8};
    for (int k = 0; k < 64; ++k) {
        const std::int32_t p = (h.coef1 * s1 + h.coef2 * s2) >> 12;
        const std::int32_t x = std::clamp((k < 32 ? 100 * nibble[k % 4] : 0) + p, -32768, 32767);
        // The older value must be moved before s1 is overwritten. The history holds clamped
        // samples, as the decoder's must.
        s2 = s1;
        s1 = x;
        EXPECT_EQ(b.samples[static_cast<std::size_t>(k)], static_cast<float>(x) / 32768.0f) << k;
    }
    EXPECT_NE(b.samples[40], 0.0f);  // still decaying
}

TEST(AdxStream, ClampsAndReadsTheScaleAsSigned) {
    AdxFields fields;
    fields.total = 32;
    // 0x7FFF * 7 is far above the 16-bit range, so the very first sample already has to be
    // clamped.
    AdxStream loud(join({adx_header(fields), adx_block(18, 0x7FFF, {7})}), std::nullopt);
    const auto a = decode_all(loud);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(sample_to_i16(a[0].samples[0]), 32767);
    for (const float v : a[0].samples) EXPECT_EQ(v, 32767.0f / 32768.0f);  // clamped, never wrapped

    // Only channel 0's first byte can mark the end, so a scale of 0xFFFF shows on channel 1.
    fields.channels = 2;
    AdxStream negative(join({adx_header(fields), adx_block(18, 1, {7}), adx_block(18, -1, {7})}), std::nullopt);
    const auto n = decode_all(negative);
    ASSERT_EQ(n.size(), 1u);
    // Samples are interleaved, so index 0 is channel 0 and index 1 is channel 1. Neither has
    // history yet, which leaves scale times nibble: 1 * 7 and -1 * 7. An unsigned scale of 65535
    // would clamp to 32767 instead.
    EXPECT_EQ(sample_to_i16(n[0].samples[0]), 7);
    EXPECT_EQ(sample_to_i16(n[0].samples[1]), -7);
}

TEST(AdxStream, StopsAtTheSampleCountTheEndMarkerOrAPartialFrame) {
    struct Case {
        const char* what;
        unsigned channels;
        std::uint32_t total;
        int frames;
        bool marker;
        std::size_t trailing;
        std::vector<std::size_t> sizes;  // values per call
    };
    // Frames give 32 samples per channel. Two of them make 64, and a total of 40 cuts the second
    // one short. In stereo, 2100 samples split into 1024 + 1024 + 52, which doubles to 2048, 2048
    // and 104 values.
    const Case cases[] = {
        {"count inside a frame", 1, 40, 3, false, 0, {40}},
        {"end marker with data after it", 1, 1000, 2, true, 0, {64}},
        {"partial frame", 1, 1000, 2, false, 17, {64}},
        {"stereo in 1024-sample calls", 2, 2100, 70, false, 0, {2048, 2048, 104}},
    };
    for (const Case& c : cases) {
        AdxFields fields;
        fields.channels = c.channels;
        fields.total = c.total;
        Bytes data = adx_header(fields);
        for (int f = 0; f < c.frames; ++f)
            for (unsigned ch = 0; ch < c.channels; ++ch) {
                const Bytes b = adx_block(18, 10, {1});
                data.insert(data.end(), b.begin(), b.end());
            }
        if (c.marker) {
            // The scale -32768 puts 0x80 in the block's first byte, which marks the end. The
            // ordinary block after it would add 32 samples if decoding went on.
            const Bytes end = adx_block(18, -32768, {0});
            data.insert(data.end(), end.begin(), end.end());
            const Bytes more = adx_block(18, 10, {1});
            data.insert(data.end(), more.begin(), more.end());
        }
        // 17 bytes are one short of a block, so they must yield neither samples nor an error.
        data.insert(data.end(), c.trailing, 0x11);
        AdxStream s(data, 7);
        std::vector<std::size_t> sizes;
        for (const AudioBlock& b : decode_all(s)) sizes.push_back(b.samples.size());
        EXPECT_EQ(sizes, c.sizes) << c.what;
        EXPECT_EQ(s.start_pts(), 7u);
        // Once finished, a further call must again report the end and not an error.
        auto after = s.decode();
        EXPECT_TRUE(after && !*after) << c.what;

        // Rewinding has to undo the finished state as well as the position, or the second pass
        // would come out empty.
        s.rewind();
        std::vector<std::size_t> again;
        for (const AudioBlock& b : decode_all(s)) again.push_back(b.samples.size());
        EXPECT_EQ(again, c.sizes) << c.what;
    }
}

TEST(AdxStream, DecodesTheLargestBlockSizeAHeaderCanName) {
    // 255 bytes per block: 506 samples per channel and block.
    AdxFields fields;
    fields.block = 255;
    fields.channels = 2;
    // Two frames of 506 samples per channel; with two channels that is 2024 values.
    fields.total = 1012;
    Bytes data = adx_header(fields);
    for (int f = 0; f < 2; ++f)
        for (int ch = 0; ch < 2; ++ch) {
            const Bytes b = adx_block(255, 50, {1, 2});
            data.insert(data.end(), b.begin(), b.end());
        }
    AdxStream s(data, std::nullopt);
    const auto blocks = decode_all(s);
    ASSERT_EQ(blocks.size(), 1u);
    ASSERT_EQ(blocks[0].samples.size(), 2024u);
    // Both channels are fed identical blocks, so a difference within a pair would mean that their
    // histories are mixed.
    for (std::size_t i = 0; i < 2024; i += 2) EXPECT_EQ(blocks[0].samples[i], blocks[0].samples[i + 1]) << i;
    // The second frame goes on from the first one's history.
    EXPECT_NE(blocks[0].samples[2 * 506], blocks[0].samples[0]);
}

TEST(AdxStream, MatchesFfmpegOnAnFfmpegMadeFile) {
    const auto file = mpeg_fixtures::adx_sound();
    AdxStream s(testkit::read_file(file), std::nullopt);
    ASSERT_TRUE(s.header().has_value());
    EXPECT_EQ(s.header()->channels, 2u);
    EXPECT_EQ(s.header()->total_samples, 14400u);
    std::vector<std::int16_t> ours;
    for (const AudioBlock& b : decode_all(s))
        for (const float v : b.samples) ours.push_back(sample_to_i16(v));
    const Bytes ref = testkit::read_file(mpeg_fixtures::ffmpeg_s16(file, "adx.s16"));
    // The reference is raw 16-bit samples, two bytes each with the low byte first. The sizes must
    // match before the loop may index ref by the length of ours.
    ASSERT_EQ(ours.size() * 2, ref.size());
    // Keeping the largest difference reports one number instead of a failure for each sample.
    int worst = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        const auto theirs = static_cast<std::int16_t>(ref[2 * i] | (ref[2 * i + 1] << 8));
        worst = std::max(worst, std::abs(ours[i] - theirs));
    }
    // At 48 kHz ffmpeg's rounded coefficients equal the floored ones.
    EXPECT_EQ(worst, 0);
}

}  // namespace
}  // namespace vantrel::mpeg

namespace vantrel::dreamcast {
namespace {

TEST(AicaAdpcm, StepsThePredictorAndTheStepSize) {
    struct Case {
        std::uint8_t code;
        std::int32_t sample, step;
    };
    // With a step of 127, (2 * 7 + 1) * 127 / 8 gives 238 and 127 / 8 gives 15. Bit 3 is the sign,
    // so codes 15 and 8 mirror 7 and 0. Large codes raise the step, while the smallest leave it at
    // 127.
    const Case cases[] = {
        {7, 238, 304}, {15, -238, 304}, {0, 15, 127}, {8, -15, 127}, {0xF7, 238, 304},  // upper bits ignored
    };
    for (const Case& c : cases) {
        AdpcmState s;
        EXPECT_EQ(decode_aica_nibble(s, c.code), c.sample) << int{c.code};
        EXPECT_EQ(s, (AdpcmState{c.sample, c.step})) << int{c.code};
    }
    // Seven codes of 7 reach both limits, and the state stays there.
    AdpcmState s;
    for (int i = 0; i < 6; ++i) decode_aica_nibble(s, 7);
    EXPECT_LT(s.predictor, 32767);
    EXPECT_LT(s.step, 24576);
    decode_aica_nibble(s, 7);
    EXPECT_EQ(s, (AdpcmState{32767, 24576}));
    decode_aica_nibble(s, 7);
    EXPECT_EQ(s, (AdpcmState{32767, 24576}));
    // At step 24576 each code of 15 subtracts 46080, so the second call already reaches the lower
    // limit; the rest check that it holds.
    for (int i = 0; i < 12; ++i) decode_aica_nibble(s, 15);
    EXPECT_EQ(s.predictor, -32768);
}

TEST(AicaAdpcm, DecodesLowNibbleFirstAndAppends) {
    // Low nibble first means code 7 gives 238 and raises the step to 304, then code 0 adds 304 / 8
    // = 38 for 276. The other order would start with 15.
    EXPECT_EQ(decode_aica_buffer(std::vector<std::uint8_t>{0x07}), (std::vector<std::int16_t>{238, 276}));
    EXPECT_EQ(decode_aica_buffer(std::vector<std::uint8_t>{0x00}), (std::vector<std::int16_t>{15, 30}));
    EXPECT_TRUE(decode_aica_buffer(std::vector<std::uint8_t>{}).empty());

    AdpcmState state;
    // The two values already present must survive, which shows that decoding appends instead of
    // replacing.
    std::vector<std::int16_t> samples{-1, -2};
    const std::uint8_t first[] = {0x07};
    const std::uint8_t second[] = {0x00};
    decode_aica_adpcm(state, first, samples);
    decode_aica_adpcm(state, second, samples);
    // The state carries from call to call: the same as one call over both bytes.
    const std::vector<std::int16_t> whole = decode_aica_buffer(std::vector<std::uint8_t>{0x07, 0x00});
    EXPECT_EQ(samples, (std::vector<std::int16_t>{-1, -2, whole[0], whole[1], whole[2], whole[3]}));
    EXPECT_EQ(state.predictor, whole[3]);

    // 40 bytes hold 80 codes of 7, far more than it takes to reach the upper limit.
    std::vector<std::uint8_t> loud(40, 0x77);
    const auto l = decode_aica_buffer(loud);
    ASSERT_EQ(l.size(), 80u);
    EXPECT_EQ(l.back(), 32767);

    // A state set from outside cannot overflow the arithmetic.
    AdpcmState wild{0, 0x7FFFFFFF};
    EXPECT_EQ(decode_aica_nibble(wild, 7), 32767);
    EXPECT_EQ(wild.step, 24576);
}

}  // namespace
}  // namespace vantrel::dreamcast
