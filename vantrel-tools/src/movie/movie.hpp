#pragma once
// `movie`: the intro movie through the system's own decoders: stream facts and decoding speed,
// raw dumps, PSNR and SNR against reference dumps, and pictures as PNG.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/mpeg/movie.hpp"

namespace vantrel::tools::movie {

struct MovieOptions {
    std::string command;
    std::string file;            // as typed, or the shown name of the one made from the data folder
    std::filesystem::path path;  // the file read
    std::vector<std::uint64_t> at;
    std::optional<std::string> yuv, audio, ref_yuv, ref_audio, csv, out;
    std::uint32_t scale = 2;
    std::optional<std::uint64_t> frames;
};

const std::string& movie_usage();

// The words after `movie` (not empty); `data_dir` is VANTREL_DATA_DIR when it is set, its
// value as the system holds it.
std::expected<MovieOptions, Error> parse_movie_args(std::span<const std::string> words,
                                                    const std::optional<std::filesystem::path>& data_dir);

// The movie file of the options, demultiplexed; errors name the file.
std::expected<mpeg::Movie, Error> open_movie(const MovieOptions& options);
// The sequence header in force (VideoDecoder::start); an error names the options' file.
std::expected<mpeg::SequenceHeader, Error> start_video(mpeg::Movie& movie, const MovieOptions& options);

// The yuv420p bytes of one picture: Y, Cb, Cr, each cropped, rows packed.
std::vector<std::uint8_t> picture_yuv_bytes(const mpeg::DecodedPicture& picture);

// Pictures a second as a fraction (0/1 for an unknown code) and the pel shape (height/width).
struct PictureRate {
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 1;
};
PictureRate picture_rate(std::uint8_t code);
double pel_aspect(std::uint8_t code);

// 10 · log10(255² / mean square difference) over two equal ranges; +∞ when they are equal or
// empty.
double psnr(std::span<const std::uint8_t> ours, std::span<const std::uint8_t> reference);

std::expected<void, Error> run_info(const MovieOptions& options, std::ostream& out, std::ostream& err);
std::expected<void, Error> run_decode(const MovieOptions& options, std::ostream& out, std::ostream& err);
std::expected<void, Error> run_compare(const MovieOptions& options, std::ostream& out, std::ostream& err);
std::expected<void, Error> run_png(const MovieOptions& options, std::ostream& out, std::ostream& err);

// The words after `movie`; reports on `out`, decoding errors that do not stop it on `err`.
std::expected<void, Error> run_movie(std::span<const std::string> words, std::ostream& out,
                                     std::ostream& err);

}  // namespace vantrel::tools::movie
