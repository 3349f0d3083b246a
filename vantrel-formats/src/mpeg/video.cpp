#include "vantrel/mpeg/video.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "vantrel/mpeg/slice.hpp"
#include "vantrel/mpeg/vtables.hpp"

namespace vantrel::mpeg {

namespace {

constexpr const char* kVideoVideo = "mpeg-1 video";

FormatError video_invalid(std::string detail) { return FormatError::invalid(kVideoVideo, std::move(detail)); }

constexpr std::uint8_t kPictureStart = 0x00;
constexpr std::uint8_t kSequenceHeader = 0xB3;
constexpr std::uint8_t kSequenceEnd = 0xB7;
constexpr std::uint8_t kGroupStart = 0xB8;

bool is_slice_code(std::uint8_t c) { return c >= 0x01 && c <= 0xAF; }

// The largest sides of MPEG-1's constrained parameters, which hold every standard picture size
// up to PAL's 720 × 576 and the game's 640 × 480 canvas. The 12-bit fields reach 4095: past
// these sides a header is refused, so that a damaged one cannot make every picture 4095 × 4095
// (uncovered macroblocks cost the stream nothing) and every picture the tools write a quarter
// of a gigabyte.
constexpr std::uint16_t kLargestWidth = 768;
constexpr std::uint16_t kLargestHeight = 576;

// Planes of their own for a picture about to be decoded, whose every sample the decoding
// writes: a spare's buffers when nobody else holds them (a shown anchor the caller kept does),
// else fresh ones.
void size_planes(DecodedPicture& p, std::uint64_t width, std::uint64_t height) {
    p.width = width;
    p.height = height;
    p.y_stride = (width + 15) / 16 * 16;
    p.c_stride = p.y_stride / 2;
    const std::uint64_t h16 = (height + 15) / 16 * 16;
    p.y.overwrite(p.y_stride * h16);
    p.cb.overwrite(p.c_stride * h16 / 2);
    p.cr.overwrite(p.c_stride * h16 / 2);
}

// `row(plane, samples, offset, width)` for every row of each macroblock whose flag in `stored`
// is 0, plane 0 for Y (16 rows of 16) and 1 and 2 for Cb and Cr (8 of 8), `samples` the
// plane's own to write.
template <typename Row>
void each_unstored_row(std::span<const std::uint8_t> stored, DecodedPicture& to, const Row& row) {
    const std::uint64_t mb_width = to.y_stride / 16;
    std::uint8_t* const y_samples = to.y.writable_data();
    std::uint8_t* const cb_samples = to.cb.writable_data();
    std::uint8_t* const cr_samples = to.cr.writable_data();
    for (std::uint64_t a = 0; a < stored.size(); ++a) {
        if (stored[a]) continue;
        const std::uint64_t column = a % mb_width, mb_row = a / mb_width;
        const std::uint64_t y = 16 * mb_row * to.y_stride + 16 * column;
        for (std::uint64_t j = 0; j < 16; ++j) row(0, y_samples, y + j * to.y_stride, 16);
        const std::uint64_t c = 8 * mb_row * to.c_stride + 8 * column;
        for (std::uint64_t j = 0; j < 8; ++j) {
            row(1, cb_samples, c + j * to.c_stride, 8);
            row(2, cr_samples, c + j * to.c_stride, 8);
        }
    }
}

// The macroblocks whose flag in `stored` is 0, from `from` (a picture of the same size).
void copy_unstored_macroblocks(const DecodedPicture& from, std::span<const std::uint8_t> stored,
                               DecodedPicture& to) {
    const std::uint8_t* const sources[3] = {from.y.data(), from.cb.data(), from.cr.data()};
    each_unstored_row(stored, to, [&](int plane, std::uint8_t* samples, std::uint64_t at, std::size_t width) {
        std::memcpy(samples + at, sources[plane] + at, width);
    });
}

// The macroblocks whose flag in `stored` is 0 made grey.
void grey_unstored_macroblocks(std::span<const std::uint8_t> stored, DecodedPicture& to) {
    each_unstored_row(stored, to, [](int, std::uint8_t* samples, std::uint64_t at, std::size_t width) {
        std::memset(samples + at, 128, width);
    });
}

}  // namespace

std::expected<SequenceHeader, FormatError> parse_sequence_header(BitReader& r) {
    SequenceHeader h;
    h.horizontal_size = static_cast<std::uint16_t>(r.read_bits(12));
    h.vertical_size = static_cast<std::uint16_t>(r.read_bits(12));
    h.pel_aspect_ratio = static_cast<std::uint8_t>(r.read_bits(4));
    h.picture_rate = static_cast<std::uint8_t>(r.read_bits(4));
    h.bit_rate = r.read_bits(18);
    r.skip_bits(1);  // marker bit, not checked
    h.vbv_buffer_size = static_cast<std::uint16_t>(r.read_bits(10));
    h.constrained_parameters_flag = r.read_flag();
    h.intra_quantiser_matrix = kDefaultIntraMatrix;
    // Loaded matrices arrive in zigzag scan order.
    if (r.read_flag())
        for (std::size_t i = 0; i < 64; ++i)
            h.intra_quantiser_matrix[kZigzag[i]] = static_cast<std::uint8_t>(r.read_bits(8));
    h.non_intra_quantiser_matrix.fill(16);
    if (r.read_flag())
        for (std::size_t i = 0; i < 64; ++i)
            h.non_intra_quantiser_matrix[kZigzag[i]] = static_cast<std::uint8_t>(r.read_bits(8));
    if (r.is_past_end()) return std::unexpected(r.truncated("mpeg-1 sequence header"));
    if (h.horizontal_size == 0 || h.vertical_size == 0)
        return std::unexpected(
            video_invalid(fmt::format("picture size {}×{}", h.horizontal_size, h.vertical_size)));
    if (h.horizontal_size > kLargestWidth || h.vertical_size > kLargestHeight)
        return std::unexpected(video_invalid(fmt::format("picture size {}×{}, more than MPEG-1's constrained {}×{}",
                                                         h.horizontal_size, h.vertical_size, kLargestWidth,
                                                         kLargestHeight)));
    if (h.picture_rate == 0 || h.picture_rate > 8)
        return std::unexpected(video_invalid(fmt::format("picture_rate code {}", h.picture_rate)));
    const auto has_zero = [](const std::array<std::uint8_t, 64>& m) {
        return std::find(m.begin(), m.end(), std::uint8_t{0}) != m.end();
    };
    if (has_zero(h.intra_quantiser_matrix) || has_zero(h.non_intra_quantiser_matrix))
        return std::unexpected(video_invalid("zero in a quantiser matrix"));
    return h;
}

VideoDecoder::VideoDecoder(std::vector<std::uint8_t> data, PtsTable pts_table)
    : data_(std::move(data)), pts_table_(std::move(pts_table)) {}

std::expected<SequenceHeader, FormatError> VideoDecoder::start() {
    if (sequence_) return *sequence_;
    BitReader r(data_, position_);
    for (;;) {
        const auto code = r.next_start_code();
        if (!code) return std::unexpected(video_invalid("no sequence header"));
        if (*code != kSequenceHeader) continue;
        auto h = parse_sequence_header(r);
        if (!h) return std::unexpected(std::move(h.error()));
        sequence_ = *h;
        return *h;
    }
}

std::expected<std::optional<DecodedPicture>, FormatError> VideoDecoder::next_picture() {
    if (pending_error_) {
        FormatError e = std::move(*pending_error_);
        pending_error_.reset();
        return std::unexpected(std::move(e));
    }
    for (;;) {
        if (!queue_.empty()) {
            DecodedPicture p = std::move(queue_.front());
            queue_.pop_front();
            return p;
        }
        if (finished_) return std::nullopt;
        decode_step();
        if (pending_error_) {
            FormatError e = std::move(*pending_error_);
            pending_error_.reset();
            return std::unexpected(std::move(e));
        }
    }
}

void VideoDecoder::recycle(DecodedPicture picture) {
    // A shown anchor given back while the decoder still predicts from it would make a spare
    // whose buffers must be replaced, not reused; the decoder's own copy becomes the spare
    // once it is no longer needed.
    if (!spare_ && !picture.y.is_shared() && !picture.cb.is_shared() && !picture.cr.is_shared())
        spare_ = std::move(picture);
}

void VideoDecoder::rewind() {
    position_ = 0;
    sequence_.reset();
    past_.reset();
    future_.reset();
    spare_.reset();
    queue_.clear();
    pending_error_.reset();
    last_picture_offset_.reset();
    picture_count_ = 0;
    future_queued_ = true;
    skip_b_ = false;
    finished_ = false;
}

void VideoDecoder::flush_future() {
    if (!future_queued_ && future_) {
        // The shown picture and the reference share their planes, which neither writes while
        // both hold them; the decoder gives its own up as its spare and takes fresh buffers
        // when the caller still holds the picture then.
        queue_.push_back(*future_);
        future_queued_ = true;
    }
}

void VideoDecoder::decode_step() {
    BitReader r(data_, position_);
    const auto code = r.next_start_code();
    if (!code) {
        flush_future();
        finished_ = true;
        return;
    }
    position_ = r.byte_position();
    switch (*code) {
        case kPictureStart:
            decode_picture(r, r.byte_position() - 4);
            break;
        case kSequenceHeader: {
            auto h = parse_sequence_header(r);
            if (!h) {
                set_error(std::move(h.error()));
                break;
            }
            if (sequence_ && (sequence_->horizontal_size != h->horizontal_size ||
                              sequence_->vertical_size != h->vertical_size)) {
                flush_future();
                past_.reset();
                future_.reset();
            }
            sequence_ = *h;
            position_ = r.byte_position();
            break;
        }
        case kSequenceEnd:
            flush_future();
            break;
        case kGroupStart: {
            r.skip_bits(26);  // time_code (25 bits) and closed_gop
            if (r.read_flag()) skip_b_ = true;  // broken_link
            position_ = r.byte_position();
            break;
        }
        default:
            break;  // extensions, user data and stray codes are passed over
    }
}

void VideoDecoder::decode_picture(BitReader& r, std::uint64_t start_code_offset) {
    auto fail = [&](FormatError e) {
        set_error(std::move(e));
        position_ = std::max(position_, r.byte_position());
    };
    if (!sequence_) return fail(video_invalid("picture before any sequence header"));
    PictureHeader h;
    h.temporal_reference = static_cast<std::uint16_t>(r.read_bits(10));
    const std::uint32_t coding_type = r.read_bits(3);
    if (coding_type < 1 || coding_type > 4)
        return fail(video_invalid(fmt::format("picture_coding_type {}", coding_type)));
    h.picture_type = static_cast<PictureType>(coding_type - 1);
    r.skip_bits(16);  // vbv_delay
    if (h.picture_type == PictureType::P || h.picture_type == PictureType::B) {
        h.full_pel_forward = r.read_flag();
        h.forward_f_code = static_cast<std::uint8_t>(r.read_bits(3));
        if (h.forward_f_code == 0) return fail(video_invalid("forward_f_code 0"));
    }
    if (h.picture_type == PictureType::B) {
        h.full_pel_backward = r.read_flag();
        h.backward_f_code = static_cast<std::uint8_t>(r.read_bits(3));
        if (h.backward_f_code == 0) return fail(video_invalid("backward_f_code 0"));
    }
    for (std::uint32_t items = 0; r.peek_bits(1) != 0;) {
        r.skip_bits(9);
        if (++items > 65536 || r.is_past_end())
            return fail(video_invalid("unterminated extra_information_picture"));
    }
    r.skip_bits(1);
    if (r.is_past_end()) return fail(r.truncated("mpeg-1 picture header"));

    // A time stamp goes to the first picture that starts at or after its packet.
    const std::optional<std::uint64_t> pts =
        pts_for_offset(pts_table_, last_picture_offset_, start_code_offset);
    last_picture_offset_ = start_code_offset;
    const std::uint64_t index = picture_count_++;

    const bool skip = (h.picture_type == PictureType::B && (!past_ || !future_ || skip_b_)) ||
                      (h.picture_type == PictureType::P && !future_);
    if (skip) {
        // Pass over the picture's slices; the first other start code is read by the next step.
        for (;;) {
            const auto code = r.next_start_code();
            if (!code) {
                position_ = std::max(position_, r.byte_position());
                return;
            }
            if (!is_slice_code(*code)) {
                position_ = std::max(position_, r.byte_position() - 4);
                return;
            }
        }
    }

    DecodedPicture picture;
    const std::uint64_t width = sequence_->horizontal_size;
    const std::uint64_t height = sequence_->vertical_size;
    if (spare_ && spare_->width == width && spare_->height == height) picture = std::move(*spare_);
    spare_.reset();
    size_planes(picture, width, height);
    picture.pts = pts;
    picture.index = index;
    picture.temporal_reference = h.temporal_reference;
    picture.picture_type = h.picture_type;
    // Macroblocks no slice covers keep the newer reference's samples in a predicted picture
    // and are grey in an intra one: made so after the slices, and only those, since the
    // slices write every macroblock they store (and a failed one of an intra picture grey).
    const bool predicted = h.picture_type == PictureType::P || h.picture_type == PictureType::B;
    const DecodedPicture* forward = nullptr;
    const DecodedPicture* backward = nullptr;
    if (h.picture_type == PictureType::P) {
        forward = &*future_;
    } else if (h.picture_type == PictureType::B) {
        forward = &*past_;
        backward = &*future_;
    }

    SliceResult slices = decode_slices(r, h, *sequence_, picture, forward, backward);
    if (predicted)
        copy_unstored_macroblocks(*future_, slices.stored, picture);
    else
        grey_unstored_macroblocks(slices.stored, picture);

    if (h.picture_type == PictureType::B) {
        queue_.push_back(std::move(picture));
    } else {
        flush_future();
        if (past_) spare_ = std::exchange(past_, std::nullopt);
        past_ = std::exchange(future_, std::nullopt);
        future_ = std::move(picture);
        future_queued_ = false;
        if (skip_b_ && h.picture_type != PictureType::I && past_) skip_b_ = false;
    }
    position_ = std::max(position_, slices.stop);
    if (slices.error) set_error(std::move(*slices.error));
}

}  // namespace vantrel::mpeg
