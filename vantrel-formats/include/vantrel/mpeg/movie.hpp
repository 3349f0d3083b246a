#pragma once
// A whole movie file: its MPEG-1 video and, when present, its sound (layer II or ADX).

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <variant>

#include "vantrel/formats/format_error.hpp"
#include "vantrel/mpeg/adx.hpp"
#include "vantrel/mpeg/mp2.hpp"
#include "vantrel/mpeg/ps.hpp"
#include "vantrel/mpeg/video.hpp"

namespace vantrel::mpeg {

class MovieAudio {
public:
    // ADX when the stream starts with the ADX signature, layer II otherwise.
    explicit MovieAudio(ps::ElementaryStream stream);

    bool is_adx() const { return std::holds_alternative<AdxStream>(v_); }
    // The sample rate, absent when no layer II header exists or the ADX header was refused.
    std::optional<std::uint32_t> format() const;
    // The ADX header; null for layer II sound or when the stream carries none.
    const AdxHeader* adx_header() const;
    // The first layer II frame header (for ADX sound: Invalid "not layer II").
    std::expected<Mp2FrameHeader, FormatError> first_header() const;
    // The time stamp at which the sound starts (90 kHz units).
    std::optional<std::uint64_t> pts_at() const;
    // The next block, the end (none) or an error; after an error the stream has moved on.
    std::expected<std::optional<AudioBlock>, FormatError> decode_next();
    void rewind();

private:
    std::variant<AdxStream, std::unique_ptr<Mp2Stream>> v_;
};

struct Movie {
    VideoDecoder video;
    std::optional<MovieAudio> audio;

    static std::expected<Movie, FormatError> open(std::span<const std::uint8_t> file);
};

}  // namespace vantrel::mpeg
