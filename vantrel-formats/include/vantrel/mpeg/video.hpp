#pragma once
// The MPEG-1 video decoder (ISO/IEC 11172-2): a whole elementary stream in memory turned into
// pictures in display order, decoded only as far as each request needs.

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vantrel/formats/format_error.hpp"
#include "vantrel/mpeg/bits.hpp"
#include "vantrel/mpeg/ps.hpp"

namespace vantrel::mpeg {

struct SequenceHeader {
    std::array<std::uint8_t, 64> intra_quantiser_matrix{};      // natural order
    std::array<std::uint8_t, 64> non_intra_quantiser_matrix{};  // natural order
    std::uint32_t bit_rate = 0;  // units of 400 bit/s
    std::uint16_t horizontal_size = 0;
    std::uint16_t vertical_size = 0;
    std::uint16_t vbv_buffer_size = 0;
    std::uint8_t pel_aspect_ratio = 0;
    std::uint8_t picture_rate = 0;  // code 1..8
    bool constrained_parameters_flag = false;
    bool operator==(const SequenceHeader&) const = default;
};

enum class PictureType : std::uint8_t { I = 0, P = 1, B = 2, D = 3 };

struct PictureHeader {
    std::uint16_t temporal_reference = 0;
    PictureType picture_type = PictureType::I;
    std::uint8_t forward_f_code = 1;
    std::uint8_t backward_f_code = 1;
    bool full_pel_forward = false;
    bool full_pel_backward = false;
};

// The samples of one plane of a picture. Copies share one buffer, which nobody writes while
// more than one plane holds it: the decoder keeps each anchor picture as the reference of the
// pictures after it while the caller holds the same picture, shown, so the anchor is not copied
// whole at every showing. A copy therefore reads as a copy of the samples; a writer asks for a
// buffer of its own (`edit`, or `overwrite` when it replaces every sample).
class Plane {
public:
    Plane() = default;
    Plane(std::vector<std::uint8_t> samples) : buffer_(new Buffer{{1}, std::move(samples)}) {}
    Plane(const Plane& other) : buffer_(other.buffer_) {
        if (buffer_) buffer_->holders.fetch_add(1, std::memory_order_relaxed);
    }
    Plane(Plane&& other) noexcept : buffer_(std::exchange(other.buffer_, nullptr)) {}
    Plane& operator=(Plane other) noexcept {
        std::swap(buffer_, other.buffer_);
        return *this;
    }
    Plane& operator=(std::vector<std::uint8_t> samples) { return *this = Plane(std::move(samples)); }
    ~Plane() { release(); }

    const std::uint8_t* data() const { return buffer_ ? buffer_->samples.data() : nullptr; }
    std::size_t size() const { return buffer_ ? buffer_->samples.size() : 0; }
    bool empty() const { return size() == 0; }
    const std::uint8_t& operator[](std::size_t i) const { return buffer_->samples[i]; }
    const std::uint8_t* begin() const { return data(); }
    const std::uint8_t* end() const { return data() + size(); }
    // For readers written against owned bytes.
    operator const std::vector<std::uint8_t>&() const;

    // Whether another plane holds this buffer too. The count is read with acquire order: when
    // it has fallen to one, the last other holder's reads of the samples (perhaps on another
    // thread) come before any write that follows this answer.
    bool is_shared() const { return buffer_ && buffer_->holders.load(std::memory_order_acquire) > 1; }
    // The samples to change, copied first into a buffer of this plane's own when shared.
    std::span<std::uint8_t> edit();
    // A buffer of this plane's own of `size` samples for a writer that replaces every one: the
    // present one when nobody shares it and it has that size (its old samples left), else
    // zeros. A shared buffer is never copied.
    std::span<std::uint8_t> overwrite(std::size_t size);
    // The samples of a buffer nobody shares, to write; a shared one is a broken invariant.
    std::uint8_t* writable_data();

private:
    struct Buffer {
        std::atomic<std::uint32_t> holders;
        std::vector<std::uint8_t> samples;
    };
    void release() noexcept {
        if (buffer_ && buffer_->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete buffer_;
        buffer_ = nullptr;
    }

    Buffer* buffer_ = nullptr;
};

// One picture with planes padded to whole macroblocks.
struct DecodedPicture {
    std::optional<std::uint64_t> pts;  // 90 kHz units
    Plane y, cb, cr;
    std::uint64_t width = 0, height = 0;
    std::uint64_t y_stride = 0;  // width rounded up to a multiple of 16
    std::uint64_t c_stride = 0;  // y_stride / 2
    std::uint64_t index = 0;     // number in stream order, skipped pictures included
    std::uint16_t temporal_reference = 0;
    PictureType picture_type = PictureType::I;

    // RGBA8 of the visible area, rows from the top with no padding, into a vector whose
    // storage is kept across calls.
    void to_rgba(std::vector<std::uint8_t>& out) const;
    // The visible Y plane, width × height.
    std::vector<std::uint8_t> luma() const;
    // The visible Cb and Cr planes, ceil(width / 2) × ceil(height / 2) each.
    std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> chroma() const;
};

// The colour conversion of to_rgba: BT.601 studio range in single precision, fixed by their
// bit patterns.
inline constexpr float kLumaScale = std::bit_cast<float>(0x3F950A85u);  // 1.1643835
inline constexpr float kRedFromV = std::bit_cast<float>(0x3FCC4A9Au);   // 1.5960267
inline constexpr float kGreenFromU = std::bit_cast<float>(0xBEC89510u); // -0.39176226
inline constexpr float kGreenFromV = std::bit_cast<float>(0xBF501EA4u); // -0.81296754
inline constexpr float kBlueFromU = std::bit_cast<float>(0x40011A54u);  // 2.017232

// `height` rows of `width` bytes, row r from plane offset r × row_length. A plane shorter
// than the area is a broken invariant.
std::vector<std::uint8_t> crop_plane(std::span<const std::uint8_t> plane, std::uint64_t row_length,
                                     std::uint64_t width, std::uint64_t height);

// Parses a sequence header whose start code the reader has just passed.
std::expected<SequenceHeader, FormatError> parse_sequence_header(BitReader& r);

class VideoDecoder {
public:
    VideoDecoder(std::vector<std::uint8_t> data, PtsTable pts_table);

    // The sequence header in force, reading the first one of the stream when none has been
    // read yet (without moving the decoding position).
    std::expected<SequenceHeader, FormatError> start();
    // The next picture in display order, none at the end, or the first error met since the
    // previous call (decoding goes on with the next call).
    std::expected<std::optional<DecodedPicture>, FormatError> next_picture();
    // Gives a returned picture back so its planes can be reused (only those nobody else holds,
    // such as an anchor the decoder still predicts from, are kept).
    void recycle(DecodedPicture picture);
    // Back to the start of the stream.
    void rewind();

private:
    void decode_step();
    void decode_picture(BitReader& r, std::uint64_t start_code_offset);
    // Queues the future picture if it has not been shown, sharing its planes.
    void flush_future();
    void set_error(FormatError e) { pending_error_ = std::move(e); }

    std::vector<std::uint8_t> data_;
    PtsTable pts_table_;
    std::uint64_t position_ = 0;
    std::optional<SequenceHeader> sequence_;
    std::optional<DecodedPicture> past_;
    std::optional<DecodedPicture> future_;
    std::optional<DecodedPicture> spare_;
    std::deque<DecodedPicture> queue_;
    std::optional<FormatError> pending_error_;
    std::optional<std::uint64_t> last_picture_offset_;
    std::uint64_t picture_count_ = 0;
    bool future_queued_ = true;
    bool skip_b_ = false;
    bool finished_ = false;
};

}  // namespace vantrel::mpeg
