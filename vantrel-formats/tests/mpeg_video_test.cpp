// MPEG-1 video decoder: picture layer, display order, time stamps, errors, and agreement with
// ffmpeg on real streams.

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mpeg_fixtures.hpp"
#include "vantrel/mpeg/movie.hpp"
#include "vantrel/mpeg/ps.hpp"
#include "vantrel/mpeg/video.hpp"
#include "vantrel/testkit/bit_writer.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/mpeg1_writer.hpp"

namespace vantrel::mpeg {
namespace {

using testkit::BitWriter;
using testkit::Bytes;
namespace w = testkit::mpeg1;

struct Difference {
    int max = 0;
    double mean = 0;
};

Difference compare(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    Difference d;
    if (a.size() != b.size()) return {1000, 1000};
    long total = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const int e = std::abs(int{a[i]} - int{b[i]});
        d.max = std::max(d.max, e);
        total += e;
    }
    d.mean = a.empty() ? 0 : static_cast<double>(total) / static_cast<double>(a.size());
    return d;
}

// Every picture of the movie against ffmpeg's decode of the same file.
void expect_close_to_ffmpeg(const std::filesystem::path& movie, const std::string& yuv_name,
                            std::size_t expected_pictures) {
    const Bytes file = testkit::read_file(movie);
    const Bytes yuv = testkit::read_file(mpeg_fixtures::ffmpeg_yuv(movie, yuv_name));
    auto m = Movie::open(file);
    ASSERT_TRUE(m) << m.error().message();
    auto seq = m->video.start();
    ASSERT_TRUE(seq) << seq.error().message();
    ASSERT_EQ(seq->horizontal_size, 176);
    ASSERT_EQ(seq->vertical_size, 144);
    const std::size_t frame = 176 * 144 * 3 / 2;
    ASSERT_EQ(yuv.size() % frame, 0u);
    ASSERT_EQ(yuv.size() / frame, expected_pictures);
    std::size_t n = 0;
    Difference worst;
    for (;; ++n) {
        auto p = m->video.next_picture();
        ASSERT_TRUE(p) << p.error().message();
        if (!*p) break;
        ASSERT_LT(n, expected_pictures);
        const DecodedPicture& pic = **p;
        const auto [cb, cr] = pic.chroma();
        const std::span<const std::uint8_t> ref(yuv.data() + n * frame, frame);
        for (const auto& [plane, at, size] :
             {std::tuple{pic.luma(), 0u, 176u * 144u}, std::tuple{cb, 176u * 144u, 88u * 72u},
              std::tuple{cr, 176u * 144u * 5 / 4, 88u * 72u}}) {
            const Difference d = compare(plane, ref.subspan(at, size));
            worst.max = std::max(worst.max, d.max);
            worst.mean = std::max(worst.mean, d.mean);
        }
        m->video.recycle(std::move(**p));
    }
    EXPECT_EQ(n, expected_pictures);
    // The inverse transforms differ (ffmpeg's is an integer one), so samples may differ by
    // a little, and P and B pictures carry the difference on within a group.
    EXPECT_LE(worst.max, 3) << movie;
    EXPECT_LT(worst.mean, 0.1) << movie;
    std::printf("%s: max %d, mean %.4f\n", movie.filename().string().c_str(), worst.max, worst.mean);
}

TEST(VideoDecoder, IntraPicturesMatchFfmpeg) {
    expect_close_to_ffmpeg(mpeg_fixtures::i_only_stream(), "i_only.yuv", 5);
}

TEST(VideoDecoder, PredictedPicturesMatchFfmpegInDisplayOrder) {
    expect_close_to_ffmpeg(mpeg_fixtures::ipb_stream(), "ipb.yuv", 13);
}

}  // namespace
}  // namespace vantrel::mpeg

namespace vantrel::mpeg {
namespace {

// One picture of hand-made video: intra pictures carry a flat luminance, P and B pictures
// either a flat intra luminance (luma ≥ 0) or zero-vector copies of a reference (luma < 0).
struct Pic {
    std::uint16_t tr;
    std::uint8_t type;
    int luma = -1;
    bool backward = false;
};

void write_picture(BitWriter& b, const Pic& p, unsigned rows = 1, unsigned columns = 1) {
    w::picture_header(b, p.tr, p.type);
    for (unsigned r = 0; r < rows; ++r) {
        if (p.luma >= 0)
            w::intra_slice(b, r, columns, p.type, p.luma);
        else
            w::copy_slice(b, r, columns, p.type, p.backward);
    }
}

Bytes stream_of(std::initializer_list<Pic> pics, unsigned rows = 1) {
    BitWriter b;
    w::sequence_header(b, 16, static_cast<std::uint16_t>(16 * rows));
    w::group_header(b, true, false);
    for (const Pic& p : pics) write_picture(b, p, rows);
    return b.take();
}

struct Shown {
    std::uint16_t tr;
    PictureType type;
    std::uint8_t luma;  // the top-left sample
    std::uint64_t index;
    std::optional<std::uint64_t> pts;
    bool operator==(const Shown&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Shown& s) {
    return o << "{tr " << s.tr << " type " << int(s.type) << " luma " << int(s.luma) << " index "
             << s.index << " pts " << (s.pts ? std::to_string(*s.pts) : "none") << "}";
}

// Every picture (and the text of every error) the decoder yields, in order.
std::vector<DecodedPicture> drain_pictures(VideoDecoder& d, std::vector<std::string>* errors = nullptr,
                                           std::vector<std::string>* events = nullptr) {
    std::vector<DecodedPicture> out;
    for (int guard = 0; guard < 100; ++guard) {
        auto p = d.next_picture();
        if (!p) {
            if (errors) errors->push_back(p.error().message());
            if (events) events->push_back("error");
            continue;
        }
        if (!*p) return out;
        if (events) events->push_back("tr " + std::to_string((*p)->temporal_reference));
        out.push_back(std::move(**p));
    }
    ADD_FAILURE() << "the decoder never ended";
    return out;
}

std::vector<Shown> drain(VideoDecoder& d, std::vector<std::string>* errors = nullptr,
                         std::vector<std::string>* events = nullptr) {
    std::vector<Shown> out;
    for (const DecodedPicture& pic : drain_pictures(d, errors, events))
        out.push_back({pic.temporal_reference, pic.picture_type, pic.y[0], pic.index, pic.pts});
    return out;
}

constexpr PictureType I = PictureType::I, P = PictureType::P, B = PictureType::B;

TEST(VideoDecoder, ReordersIntoDisplayOrderWithPredictionFromBothAnchors) {
    Bytes s = stream_of({{0, w::kI, 100}, {3, w::kP, 150}, {1, w::kB}, {2, w::kB, -1, true}});
    VideoDecoder d(s, PtsTable{{0, 900}});
    const std::vector<Shown> expected = {
        {0, I, 100, 0, 900},
        {1, B, 100, 2, std::nullopt},  // forward copy from the older anchor
        {2, B, 150, 3, std::nullopt},  // backward copy from the newer one
        {3, P, 150, 1, std::nullopt},
    };
    EXPECT_EQ(drain(d), expected);
    EXPECT_EQ(drain(d), std::vector<Shown>{});  // stays at its end

    d.rewind();
    EXPECT_EQ(drain(d), expected);
}

TEST(VideoDecoder, SkipsPicturesThatCannotBePredicted) {
    BitWriter b;
    w::sequence_header(b, 16, 16);
    const std::uint64_t p0 = b.data().size();
    write_picture(b, {5, w::kP});  // no anchor yet
    const std::uint64_t i1 = b.data().size();
    write_picture(b, {0, w::kI, 90});
    const std::uint64_t b2 = b.data().size();
    write_picture(b, {1, w::kB});  // one anchor only
    write_picture(b, {2, w::kP, 120});
    const Bytes s = b.take();
    // The packet that started inside the I picture gives its stamp to the skipped B picture,
    // which uses it up; the P picture after it gets none.
    VideoDecoder d(s, PtsTable{{p0, 100}, {i1, 200}, {b2 - 3, 300}});
    const std::vector<Shown> expected = {{0, I, 90, 1, 200}, {2, P, 120, 3, std::nullopt}};
    EXPECT_EQ(drain(d), expected);
}

TEST(VideoDecoder, BrokenLinkSuppressesBPicturesUntilTheNextPredictedAnchor) {
    BitWriter b;
    w::sequence_header(b, 16, 16);
    w::group_header(b, false, false);
    for (const Pic& p : {Pic{0, w::kI, 10}, Pic{3, w::kP, 40}, Pic{1, w::kB}, Pic{2, w::kB}})
        write_picture(b, p);
    w::group_header(b, false, true);
    for (const Pic& p : {Pic{2, w::kI, 70}, Pic{0, w::kB}, Pic{1, w::kB}, Pic{5, w::kP, 80},
                         Pic{3, w::kB}, Pic{4, w::kB}})
        write_picture(b, p);
    const Bytes s = b.take();
    VideoDecoder d(s, {});
    std::vector<std::uint16_t> order;
    for (const Shown& sh : drain(d)) order.push_back(sh.tr);
    EXPECT_EQ(order, (std::vector<std::uint16_t>{0, 1, 2, 3, 2, 3, 4, 5}));
}

TEST(VideoDecoder, ASizeChangeDropsTheReferences) {
    BitWriter b;
    w::sequence_header(b, 16, 16);
    write_picture(b, {0, w::kI, 30});
    w::sequence_header(b, 16, 16);  // same size: the references stay
    write_picture(b, {1, w::kP});
    w::sequence_header(b, 32, 16);
    write_picture(b, {2, w::kP});  // no reference of the new size
    write_picture(b, {3, w::kI, 60}, 1, 2);
    write_picture(b, {4, w::kP}, 1, 2);
    w::sequence_header(b, 32, 16);
    b.start_code(0xB7);  // sequence end shows the anchor
    b.start_code(0xB2).bytes(testkit::ascii("user data"));
    const Bytes s = b.take();
    VideoDecoder d(s, {});
    std::vector<std::string> events;
    const auto shown = drain(d, nullptr, &events);
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0], (Shown{0, I, 30, 0, std::nullopt}));
    EXPECT_EQ(shown[1], (Shown{1, P, 30, 1, std::nullopt}));
    EXPECT_EQ(shown[2], (Shown{3, I, 60, 3, std::nullopt}));
    EXPECT_EQ(shown[3], (Shown{4, P, 60, 4, std::nullopt}));
}

// A slice whose second macroblock type is no B code at all.
void bad_b_slice(BitWriter& b, unsigned row) {
    b.start_code(static_cast<std::uint8_t>(row + 1));
    b.bits(8, 5).bits(0, 1);
    b.code("1 000000 111111");
}

TEST(VideoDecoder, ACorruptSliceIsReportedAndThePictureStillShown) {
    BitWriter b;
    w::sequence_header(b, 16, 64);
    write_picture(b, {0, w::kI, 100}, 4);
    write_picture(b, {3, w::kP, 150}, 4);
    w::picture_header(b, 1, w::kB);
    w::copy_slice(b, 0, 1, w::kB);
    w::copy_slice(b, 1, 1, w::kB);
    bad_b_slice(b, 2);
    w::copy_slice(b, 3, 1, w::kB);
    write_picture(b, {2, w::kB}, 4);
    const Bytes s = b.take();
    VideoDecoder d(s, {});
    std::vector<std::string> errors, events;
    const std::vector<DecodedPicture> pictures = drain_pictures(d, &errors, &events);
    EXPECT_EQ(events, (std::vector<std::string>{"tr 0", "error", "tr 1", "tr 2", "tr 3"}));
    EXPECT_EQ(errors, std::vector<std::string>{"mpeg-1 video: bad macroblock_type"});
    ASSERT_EQ(pictures.size(), 4u);
    // Rows 0, 1 and 3 were copied from the older anchor; row 2 keeps the newer one's samples.
    const DecodedPicture& b1 = pictures[1];
    for (unsigned row = 0; row < 4; ++row)
        EXPECT_EQ(b1.y[row * 16 * b1.y_stride + 5], row == 2 ? 150 : 100) << row;
}

TEST(VideoDecoder, AnAnchorWithACorruptSliceIsShownInItsTurn) {
    BitWriter b;
    w::sequence_header(b, 16, 32);
    write_picture(b, {0, w::kI, 100}, 2);
    w::picture_header(b, 1, w::kP);
    b.start_code(0x01).bits(8, 5).bits(0, 1).code("1 000000 1");  // no P type starts 000000
    w::copy_slice(b, 1, 1, w::kP);
    const Bytes s = b.take();
    VideoDecoder d(s, {});
    std::vector<std::string> errors, events;
    drain(d, &errors, &events);
    EXPECT_EQ(events, (std::vector<std::string>{"error", "tr 0", "tr 1"}));
    EXPECT_EQ(errors, std::vector<std::string>{"mpeg-1 video: bad macroblock_type"});
}

TEST(VideoDecoder, StartFindsTheFirstSequenceHeader) {
    BitWriter b;
    write_picture(b, {0, w::kI, 50});
    w::sequence_header(b, 48, 32, 5);
    write_picture(b, {1, w::kI, 60}, 2, 3);
    const Bytes s = b.take();
    VideoDecoder d(s, {});
    auto h = d.start();
    ASSERT_TRUE(h) << h.error().message();
    EXPECT_EQ(h->horizontal_size, 48);
    EXPECT_EQ(h->vertical_size, 32);
    EXPECT_EQ(h->picture_rate, 5);
    EXPECT_EQ(h->intra_quantiser_matrix[63], 83);
    EXPECT_EQ(h->non_intra_quantiser_matrix[10], 16);
    // The header read by start is in force, so the first picture decodes too.
    const auto shown = drain(d);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].luma, 60);

    const Bytes none{0x00, 0x00, 0x01, 0x00, 0x11, 0x22};
    VideoDecoder without(none, {});
    auto e = without.start();
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message(), "mpeg-1 video: no sequence header");
    std::vector<std::string> errors;
    drain(without, &errors);
    EXPECT_EQ(errors, std::vector<std::string>{"mpeg-1 video: picture before any sequence header"});
}

TEST(VideoDecoder, AStreamEndingInsideAPictureHeaderIsTruncated) {
    BitWriter b;
    w::sequence_header(b, 16, 16);
    write_picture(b, {0, w::kI, 77});
    b.start_code(0x00).bits(0, 10).bits(w::kI, 3).bits(0, 3);
    const Bytes s = b.take();
    VideoDecoder d(s, {});
    auto first = d.next_picture();
    ASSERT_FALSE(first);
    // The header needs 30 bits after its start code; two bytes are there.
    EXPECT_EQ(first.error().debug(),
              FormatError::truncated("mpeg-1 picture header", s.size(), 2, s.size()).debug());
    auto second = d.next_picture();
    ASSERT_TRUE(second && *second);
    EXPECT_EQ((*second)->y[0], 77);
    auto third = d.next_picture();
    ASSERT_TRUE(third);
    EXPECT_FALSE(third->has_value());
}

TEST(VideoDecoder, RefusesBadPictureHeaders) {
    struct Case {
        std::uint8_t type;
        std::uint8_t forward, backward;
        const char* message;
    };
    const Case cases[] = {
        {0, 1, 1, "mpeg-1 video: picture_coding_type 0"},
        {5, 1, 1, "mpeg-1 video: picture_coding_type 5"},
        {w::kP, 0, 1, "mpeg-1 video: forward_f_code 0"},
        {w::kB, 1, 0, "mpeg-1 video: backward_f_code 0"},
    };
    for (const Case& c : cases) {
        BitWriter b;
        w::sequence_header(b, 16, 16);
        b.start_code(0x00).bits(0, 10).bits(c.type, 3).bits(0, 16);
        b.bits(0, 1).bits(c.forward, 3).bits(0, 1).bits(c.backward, 3).bits(0, 8);
        write_picture(b, {0, w::kI, 10});
        const Bytes s = b.take();
        VideoDecoder d(s, {});
        std::vector<std::string> errors;
        const auto shown = drain(d, &errors);
        EXPECT_EQ(errors, std::vector<std::string>{c.message});
        EXPECT_EQ(shown.size(), 1u) << c.message;  // decoding went on at the next start code
    }

    BitWriter b;
    w::sequence_header(b, 16, 16);
    b.start_code(0x00).bits(0, 10).bits(w::kI, 3).bits(0, 16);
    for (int i = 0; i < 40; ++i) b.bits(0x1FF, 9);
    b.bits(0b111, 3);  // an item that the data cuts short
    const Bytes s = b.take();
    VideoDecoder d(s, {});
    std::vector<std::string> errors;
    drain(d, &errors);
    EXPECT_EQ(errors, std::vector<std::string>{"mpeg-1 video: unterminated extra_information_picture"});
}

TEST(SequenceHeader, RefusesBadFields) {
    struct Case {
        std::uint16_t width, height;
        std::uint8_t rate;
        bool zero_matrix;
        const char* message;
    };
    const Case cases[] = {
        {0, 16, 3, false, "mpeg-1 video: picture size 0×16"},
        {16, 0, 3, false, "mpeg-1 video: picture size 16×0"},
        // A header edited to the 12-bit fields' ends, or just past the constrained sides.
        {4095, 4095, 3, false, "mpeg-1 video: picture size 4095×4095, more than MPEG-1's constrained 768×576"},
        {769, 576, 3, false, "mpeg-1 video: picture size 769×576, more than MPEG-1's constrained 768×576"},
        {768, 577, 3, false, "mpeg-1 video: picture size 768×577, more than MPEG-1's constrained 768×576"},
        {16, 16, 0, false, "mpeg-1 video: picture_rate code 0"},
        {16, 16, 9, false, "mpeg-1 video: picture_rate code 9"},
        {16, 16, 3, true, "mpeg-1 video: zero in a quantiser matrix"},
    };
    for (const Case& c : cases) {
        BitWriter b;
        b.bits(c.width, 12).bits(c.height, 12).bits(1, 4).bits(c.rate, 4).bits(0, 18).bits(1, 1);
        b.bits(0, 10).bits(0, 1).bits(0, 1).bits(c.zero_matrix ? 1 : 0, 1);
        for (int i = 0; i < 64; ++i) b.bits(i == 40 ? 0 : 16, 8);
        const Bytes s = b.take();
        BitReader r(s, 0);
        auto h = parse_sequence_header(r);
        ASSERT_FALSE(h) << c.message;
        EXPECT_EQ(h.error().message(), c.message);
    }
    // The constrained sides themselves are taken.
    BitWriter largest;
    largest.bits(768, 12).bits(576, 12).bits(1, 4).bits(3, 4).bits(0, 18).bits(1, 1);
    largest.bits(0, 10).bits(0, 1).bits(0, 1).bits(0, 1);
    const Bytes largest_bytes = largest.take();
    BitReader lr(largest_bytes, 0);
    auto taken = parse_sequence_header(lr);
    ASSERT_TRUE(taken) << taken.error().message();
    EXPECT_EQ(taken->horizontal_size, 768);
    EXPECT_EQ(taken->vertical_size, 576);
    const Bytes short_header{0x01, 0x00, 0x10};
    BitReader r(short_header, 0);
    auto h = parse_sequence_header(r);
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().debug(), FormatError::truncated("mpeg-1 sequence header", 3, 5, 3).debug());
}

TEST(SequenceHeader, LoadsMatricesInZigzagOrder) {
    BitWriter b;
    b.bits(176, 12).bits(144, 12).bits(1, 4).bits(3, 4).bits(1000, 18).bits(1, 1).bits(20, 10).bits(1, 1);
    b.bits(1, 1);
    for (int i = 0; i < 64; ++i) b.bits(static_cast<std::uint32_t>(i + 1), 8);
    b.bits(1, 1);
    for (int i = 0; i < 64; ++i) b.bits(static_cast<std::uint32_t>(200 - i), 8);
    const Bytes s = b.take();
    BitReader r(s, 0);
    auto h = parse_sequence_header(r);
    ASSERT_TRUE(h) << h.error().message();
    EXPECT_EQ(h->bit_rate, 1000u);
    EXPECT_EQ(h->vbv_buffer_size, 20);
    EXPECT_TRUE(h->constrained_parameters_flag);
    EXPECT_EQ(h->intra_quantiser_matrix[0], 1);
    EXPECT_EQ(h->intra_quantiser_matrix[1], 2);
    EXPECT_EQ(h->intra_quantiser_matrix[8], 3);   // third in scan order
    EXPECT_EQ(h->intra_quantiser_matrix[63], 64);
    EXPECT_EQ(h->non_intra_quantiser_matrix[8], 198);
}

TEST(VideoDecoder, DecodesDPicturesAndPadsPlanesToWholeMacroblocks) {
    BitWriter b;
    w::sequence_header(b, 20, 18);
    write_picture(b, {0, w::kD, 200}, 2, 2);
    w::picture_header(b, 1, w::kD);
    b.start_code(0x01).bits(8, 5).bits(0, 1).code("1 1");
    for (int blk = 0; blk < 6; ++blk) w::intra_dc(b, blk >= 4, 0);
    b.code("0");  // end_of_macroblock missing
    const Bytes s = b.take();
    VideoDecoder d(s, {});
    std::vector<std::string> errors;
    const std::vector<DecodedPicture> got = drain_pictures(d, &errors);
    EXPECT_EQ(errors, std::vector<std::string>{"mpeg-1 video: missing end_of_macroblock in a D picture"});
    ASSERT_EQ(got.size(), 2u);
    const DecodedPicture& p = got[0];
    EXPECT_EQ(p.width, 20u);
    EXPECT_EQ(p.height, 18u);
    EXPECT_EQ(p.y_stride, 32u);
    EXPECT_EQ(p.c_stride, 16u);
    EXPECT_EQ(p.y.size(), 32u * 32);
    EXPECT_EQ(p.cb.size(), 16u * 16);
    EXPECT_TRUE(std::ranges::all_of(p.y, [](std::uint8_t v) { return v == 200; }));
    EXPECT_TRUE(std::ranges::all_of(p.cr, [](std::uint8_t v) { return v == 128; }));
    EXPECT_EQ(got[1].y[0], 128);  // the bad macroblock is not stored
}

TEST(VideoDecoder, AnIntraMacroblockThatFailsAfterItsFirstBlocksLeavesThePictureAsItWas) {
    // The failing macroblock's first blocks are bright (200) before its third block, or the D
    // picture's end of macroblock, is bad; it is either the picture's only cover (grey stays)
    // or a second one over a good slice of luminance 60 (which stays).
    struct Case {
        std::uint8_t type;
        bool covered_before;
        std::uint8_t luma;
        std::string error;
    };
    const Case cases[] = {
        {w::kI, false, 128, "mpeg-1 video: bad dct_coeff"},
        {w::kI, true, 60, "mpeg-1 video: bad dct_coeff"},
        {w::kD, false, 128, "mpeg-1 video: missing end_of_macroblock in a D picture"},
        {w::kD, true, 60, "mpeg-1 video: missing end_of_macroblock in a D picture"},
    };
    for (const Case& c : cases) {
        BitWriter b;
        w::sequence_header(b, 16, 16);
        w::picture_header(b, 0, c.type);
        if (c.covered_before) w::intra_slice(b, 0, 1, c.type, 60);
        b.start_code(0x01).bits(8, 5).bits(0, 1).code("1 1");
        if (c.type == w::kI) {
            w::intra_dc(b, false, 200 - 128);
            b.code("10");
            w::intra_dc(b, false, 0);
            b.code("10");
            w::intra_dc(b, false, 0);
            b.code("0000 0000 0000 0000 1");  // no code is sixteen zeros
        } else {
            w::intra_dc(b, false, 200 - 128);
            for (int blk = 1; blk < 6; ++blk) w::intra_dc(b, blk >= 4, 0);
            b.code("0");
        }
        b.start_code(0xB7);
        const Bytes s = b.take();
        VideoDecoder d(s, {});
        std::vector<std::string> errors;
        const std::vector<DecodedPicture> got = drain_pictures(d, &errors);
        const std::string label = "type " + std::to_string(c.type) + (c.covered_before ? ", covered before" : "");
        EXPECT_EQ(errors, std::vector<std::string>{c.error}) << label;
        ASSERT_EQ(got.size(), 1u) << label;
        EXPECT_TRUE(std::ranges::all_of(got[0].y, [&](std::uint8_t v) { return v == c.luma; })) << label;
        EXPECT_TRUE(std::ranges::all_of(got[0].cb, [](std::uint8_t v) { return v == 128; })) << label;
    }
}

}  // namespace
}  // namespace vantrel::mpeg

namespace vantrel::mpeg {
namespace {

// The planes of a picture as owned bytes, taken when it is returned.
struct Samples {
    std::vector<std::uint8_t> y, cb, cr;
    bool operator==(const Samples&) const = default;
};

Samples samples_of(const DecodedPicture& p) {
    return {{p.y.begin(), p.y.end()}, {p.cb.begin(), p.cb.end()}, {p.cr.begin(), p.cr.end()}};
}

// Every picture to the end, each given back as soon as it is read.
std::vector<Samples> decode_recycling(VideoDecoder& d) {
    std::vector<Samples> out;
    for (;;) {
        auto p = d.next_picture();
        if (!p) {
            ADD_FAILURE() << p.error().message();
            return out;
        }
        if (!*p) return out;
        out.push_back(samples_of(**p));
        d.recycle(std::move(**p));
    }
}

// A shown anchor shares its planes with the reference the decoder predicts the next pictures
// from: a caller that keeps it must see it as it was returned while the decoder goes on, a copy
// of it given back must not become a picture the decoder writes into, and neither may rewind.
TEST(VideoDecoder, AnAnchorTheCallerKeepsIsNeverWrittenAgain) {
    auto es = ps::demux_stream(testkit::read_file(mpeg_fixtures::ipb_stream()), 0xE0);
    ASSERT_TRUE(es);
    VideoDecoder plain(es->data, es->pts);
    const std::vector<Samples> expected = decode_recycling(plain);
    ASSERT_EQ(expected.size(), 13u);

    VideoDecoder d(es->data, es->pts);
    std::vector<DecodedPicture> kept;
    std::vector<Samples> kept_samples, all;
    int b_pictures = 0;
    for (;;) {
        auto p = d.next_picture();
        ASSERT_TRUE(p) << p.error().message();
        if (!*p) break;
        all.push_back(samples_of(**p));
        if ((*p)->picture_type == PictureType::B) {
            // B pictures go back at once, so the decoder has spares to reuse.
            ++b_pictures;
        } else {
            kept.push_back(**p);
            kept_samples.push_back(all.back());
        }
        d.recycle(std::move(**p));
    }
    ASSERT_GE(kept.size(), 3u);
    ASSERT_GE(b_pictures, 6);
    EXPECT_TRUE(all == expected);
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_TRUE(samples_of(kept[i]) == kept_samples[i]) << i;

    // Again from the start, every picture given back: the same pictures, the kept ones untouched.
    d.rewind();
    EXPECT_TRUE(decode_recycling(d) == expected);
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_TRUE(samples_of(kept[i]) == kept_samples[i]) << i;

    // A rewind halfway, while the kept pictures of this pass are still the references.
    d.rewind();
    std::vector<DecodedPicture> halfway;
    for (int n = 0; n < 6; ++n) {
        auto p = d.next_picture();
        ASSERT_TRUE(p && *p);
        halfway.push_back(std::move(**p));
    }
    d.rewind();
    EXPECT_TRUE(decode_recycling(d) == expected);
    for (std::size_t i = 0; i < halfway.size(); ++i) EXPECT_TRUE(samples_of(halfway[i]) == expected[i]) << i;
}

TEST(VideoDecoder, SurvivesCorruptedStreams) {
    // Random bit flips and cuts of a real stream: every call returns, and the stream ends.
    auto es = ps::demux_stream(testkit::read_file(mpeg_fixtures::ipb_stream()), 0xE0);
    ASSERT_TRUE(es);
    const int rounds = std::getenv("VANTREL_FUZZ_ROUNDS") ? std::atoi(std::getenv("VANTREL_FUZZ_ROUNDS")) : 12;
    std::mt19937 rng(1993);
    for (int round = 0; round < rounds; ++round) {
        Bytes data = es->data;
        std::uniform_int_distribution<std::size_t> at(0, data.size() * 8 - 1);
        for (int flips = 1 + round % 20; flips > 0; --flips) {
            const std::size_t bit = at(rng);
            data[bit / 8] = static_cast<std::uint8_t>(data[bit / 8] ^ (0x80u >> (bit % 8)));
        }
        if (round % 3 == 2) data.resize(at(rng) / 8);
        VideoDecoder d(data, es->pts);
        int calls = 0;
        for (; calls < 10000; ++calls) {
            auto p = d.next_picture();
            if (p && !*p) break;
            if (p) d.recycle(std::move(**p));
        }
        ASSERT_LT(calls, 10000) << round;
    }
}

}  // namespace
}  // namespace vantrel::mpeg
