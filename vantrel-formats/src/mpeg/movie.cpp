/*
 * Splits an MPEG program stream into a video decoder and an optional sound decoder. Movie::open
 * chooses the stream ids, demuxes them in one call and moves the resulting bytes and time stamps
 * into the decoders. MovieAudio settles on ADX or layer II when it is constructed, from the
 * signature in the bytes, and its methods then forward to whichever decoder the variant holds.
 */
#include "vantrel/mpeg/movie.hpp"

#include <algorithm>
#include <vector>

namespace vantrel::mpeg {

namespace {

std::variant<AdxStream, std::unique_ptr<Mp2Stream>> make_audio(ps::ElementaryStream s) {
    if (has_adx_signature(s.data)) {
        // Only a time stamp at the very start of the stream applies to ADX.
        std::optional<std::uint64_t> start;
        if (!s.pts.empty() && s.pts.front().offset == 0) start = s.pts.front().pts;
        return AdxStream(std::move(s.data), start);
    }
    return std::make_unique<Mp2Stream>(std::move(s.data), std::move(s.pts));
}

}  // namespace

MovieAudio::MovieAudio(ps::ElementaryStream stream) : v_(make_audio(std::move(stream))) {}

// The sample rate in Hz, or nothing when the stream has no usable header.
std::optional<std::uint32_t> MovieAudio::format() const {
    if (const auto* adx = std::get_if<AdxStream>(&v_)) {
        if (!adx->header()) return std::nullopt;
        return adx->header()->sample_rate;
    }
    const auto h = std::get<std::unique_ptr<Mp2Stream>>(v_)->first_header();
    if (!h) return std::nullopt;
    return h->sample_rate;
}

const AdxHeader* MovieAudio::adx_header() const {
    const auto* adx = std::get_if<AdxStream>(&v_);
    if (adx == nullptr || !adx->header()) return nullptr;
    return &*adx->header();
}

// Only layer II has this kind of header, so an ADX stream gives an error here; adx_header() is its
// counterpart.
std::expected<Mp2FrameHeader, FormatError> MovieAudio::first_header() const {
    if (is_adx()) return std::unexpected(FormatError::invalid("movie audio", "not layer II"));
    return std::get<std::unique_ptr<Mp2Stream>>(v_)->first_header();
}

std::optional<std::uint64_t> MovieAudio::pts_at() const {
    if (const auto* adx = std::get_if<AdxStream>(&v_)) return adx->start_pts();
    return std::get<std::unique_ptr<Mp2Stream>>(v_)->start_pts();
}

std::expected<std::optional<AudioBlock>, FormatError> MovieAudio::decode_next() {
    if (auto* adx = std::get_if<AdxStream>(&v_)) return adx->decode();
    return std::get<std::unique_ptr<Mp2Stream>>(v_)->decode_frame();
}

void MovieAudio::rewind() {
    if (auto* adx = std::get_if<AdxStream>(&v_))
        adx->rewind();
    else
        std::get<std::unique_ptr<Mp2Stream>>(v_)->rewind();
}

std::expected<Movie, FormatError> Movie::open(std::span<const std::uint8_t> file) {
    auto ids = ps::stream_ids(file);
    if (!ids) return std::unexpected(std::move(ids.error()));
    // Video ids are 0xE0 to 0xEF; the first one listed wins.
    const auto video = std::find_if(ids->begin(), ids->end(), [](std::uint8_t id) { return (id >> 4) == 0xE; });
    if (video == ids->end())
        return std::unexpected(FormatError::invalid("mpeg program stream", "no video stream"));
    // Only the MPEG audio ids count; private streams are never taken as sound.
    const auto audio = std::find_if(ids->begin(), ids->end(), [](std::uint8_t id) { return (id >> 5) == 0x6; });
    // The order matters: the results are read by position below, video at 0 and sound at 1.
    std::vector<std::uint8_t> wanted{*video};
    if (audio != ids->end()) wanted.push_back(*audio);
    auto streams = ps::demux_streams(file, wanted);
    if (!streams) return std::unexpected(std::move(streams.error()));
    std::optional<MovieAudio> sound;
    if (streams->size() > 1) sound.emplace(std::move((*streams)[1]));
    ps::ElementaryStream& v = (*streams)[0];
    return Movie{VideoDecoder(std::move(v.data), std::move(v.pts)), std::move(sound)};
}

}  // namespace vantrel::mpeg
