/*
 * Carries out the movie command: run_movie turns the words into options, run_command picks the
 * subcommand, and stream facts and raw dumps are produced here. The opening, plane layout, rate
 * tables and PSNR are separate functions, and the comparison uses several of them too. The
 * decoding loops share one pattern: an error is logged and the loop goes on, an empty result means
 * the end, and a picture is given back to the decoder after its last use. A damaged stretch of the
 * stream is therefore reported without failing the command, while errors on opening or writing end
 * it.
 */
#include "movie/movie.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>
#include <cstdlib>

#include <fmt/format.h>

#include "data/data_paths.hpp"
#include "data/tool_errors.hpp"
#include "movie/raw_file.hpp"
#include "vantrel/base/display.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/base/parse_number.hpp"
#include "vantrel/mpeg/vtables.hpp"

namespace vantrel::tools::movie {

namespace {

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time during a run cannot distort it.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Lets functions with different value types return the same error.
std::unexpected<Error> movie_fail(Error e) { return std::unexpected(std::move(e)); }

// Keeps a missing time stamp apart from a stamp of 0, which prints as "Some(0)".
std::string pts_text(const std::optional<std::uint64_t>& pts) {
    return pts ? fmt::format("Some({})", *pts) : std::string("None");
}

// Pel height/width by aspect code 1 to 14.
constexpr std::array<double, 15> kPelAspect = {
    1.0,    1.0,    0.6735, 0.7031, 0.7615, 0.8055, 0.8437, 0.8935,
    0.9157, 0.9815, 1.0255, 1.0695, 1.0950, 1.1575, 1.2015,
};

// Indexed by the picture rate code. Fractions keep rates such as 30000/1001 exact, and code 0 has
// the denominator 1, so dividing by it gives 0 frames per second and not a division by zero.
constexpr std::array<PictureRate, 9> kPictureRates = {{
    {0, 1}, {24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1}, {50, 1}, {60000, 1001}, {60, 1},
}};

// Every value from 3 up reads as Mono.
std::string_view mode_name(std::uint8_t mode) {
    switch (mode) {
        case 0: return "Stereo";
        case 1: return "JointStereo";
        case 2: return "DualChannel";
        default: return "Mono";
    }
}

// Wraps the message of parse_int in the Error type used here, so that callers can pass it on
// unchanged.
template <class T>
std::expected<T, Error> parse_number(std::string_view text) {
    auto v = parse_int<T>(text);
    if (!v) return movie_fail(Error(v.error()));
    return *v;
}

// The subcommand's name is checked only here, after the options. A wrong name together with a bad
// option therefore reports the option.
std::expected<void, Error> run_command(const MovieOptions& options, std::ostream& out,
                                       std::ostream& err) {
    if (options.command == "info") return run_info(options, out, err);
    if (options.command == "decode") return run_decode(options, out, err);
    if (options.command == "compare") return run_compare(options, out, err);
    if (options.command == "png") return run_png(options, out, err);
    return movie_fail(Error(fmt::format("unknown movie command {}\n\n{}", options.command, movie_usage())));
}

}  // namespace

// Built on the first call and kept for the rest of the run, so the reference stays valid. The text
// has no final newline; run_movie adds one. In its last line the escape takes exactly four hex
// digits, so the 8 after it is printed as a digit.
const std::string& movie_usage() {
    static const std::string text =
        "usage: vantrel-tools movie <command> [file] [options]\n"
        "\n"
        "  file defaults to $VANTREL_DATA_DIR/install/Program_Executable_Files/DATA/komachi.dat\n"
        "\n"
        "  info [file]                     stream facts, picture-type counts, duration, decode speed\n"
        "  decode [file] [--yuv F] [--audio F] [--frames N]\n"
        "                                  raw yuv420p planes (cropped) and f32le interleaved PCM\n"
        "  compare [file] --ref-yuv F [--ref-audio F] [--frames N] [--csv F]\n"
        "                                  per-frame PSNR against a reference yuv420p dump, audio SNR\n"
        "                                  against a reference f32le dump\n"
        "  png [file] --out DIR --at N[,N...] [--ref-yuv F] [--scale S]\n"
        "                                  frames as PNG; with --ref-yuv, ours | reference | |diff|\u00d78";
    return text;
}

// The first word is the subcommand, and options and the file may follow in any order. Whether an
// option suits the subcommand is not checked here, and the data directory matters only when no
// file is named.
std::expected<MovieOptions, Error> parse_movie_args(std::span<const std::string> words,
                                                    const std::optional<std::filesystem::path>& data_dir) {
    MovieOptions o;
    o.command = words.empty() ? std::string() : words[0];
    std::optional<std::string> file;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        static constexpr std::array<std::string_view, 9> kValued = {
            "--at", "--yuv", "--csv", "--out", "--audio", "--scale", "--frames", "--ref-yuv", "--ref-audio",
        };
        // An option listed here consumes the next word as its value. If it is the last word, an
        // empty value is passed on, so that the error can name the option.
        if (std::find(kValued.begin(), kValued.end(), word) != kValued.end()) {
            auto value = needs_value_error(
                i + 1 < words.size() ? std::optional<std::string>(words[i + 1]) : std::nullopt, word);
            if (!value) return movie_fail(std::move(value.error()));
            // Steps over the value, which would otherwise be taken for the file.
            ++i;
            if (word == "--at") {
                std::vector<std::uint64_t> at;
                std::size_t start = 0;
                // Splits at the commas: "3,10" has its comma at 1, which gives 3, then start is 2
                // and the rest gives 10. A repeated --at replaces the earlier list instead of
                // adding to it.
                for (;;) {
                    const std::size_t comma = value->find(',', start);
                    auto n = parse_number<std::uint64_t>(std::string_view(*value).substr(
                        start, comma == std::string::npos ? std::string::npos : comma - start));
                    if (!n) return movie_fail(std::move(n.error()));
                    at.push_back(*n);
                    if (comma == std::string::npos) break;
                    start = comma + 1;
                }
                o.at = std::move(at);
            } else if (word == "--scale") {
                auto n = parse_number<std::uint32_t>(*value);
                if (!n) return movie_fail(std::move(n.error()));
                o.scale = *n;
            } else if (word == "--frames") {
                auto n = parse_number<std::uint64_t>(*value);
                if (!n) return movie_fail(std::move(n.error()));
                o.frames = *n;
            } else {
                // The last arm takes whatever name is left, which is --ref-audio. A new name in
                // kValued needs an arm of its own, or its value would end up as the reference
                // sound.
                std::optional<std::string>* slot = word == "--yuv"       ? &o.yuv
                                                   : word == "--csv"     ? &o.csv
                                                   : word == "--out"     ? &o.out
                                                   : word == "--audio"   ? &o.audio
                                                   : word == "--ref-yuv" ? &o.ref_yuv
                                                                         : &o.ref_audio;
                *slot = std::move(*value);
            }
        } else if (word.starts_with("--")) {
            return movie_fail(Error(fmt::format("unknown option {}\n\n{}", word, movie_usage())));
        } else {
            // When several files are named, the last one counts. A word with a single dash also
            // ends up here.
            file = word;
        }
    }
    if (file) {
        // The path must be made before the text is moved away. The path serves to open the file,
        // the text to name it in messages.
        o.path = path_from_text(*file);
        o.file = std::move(*file);
    } else {
        if (!data_dir) return movie_fail(Error("VANTREL_DATA_DIR is not set; pass the file"));
        o.path = *data_dir / "install" / "Program_Executable_Files" / "DATA" / "komachi.dat";
        o.file = path_display_text(o.path);
    }
    return o;
}

// Reads the whole file into memory before splitting it into its streams. Errors from either step
// carry the file's name as the user gave it.
std::expected<mpeg::Movie, Error> open_movie(const MovieOptions& options) {
    auto bytes = with_display_context(read_whole_file(options.path), options.file);
    if (!bytes) return movie_fail(std::move(bytes.error()));
    auto movie = mpeg::Movie::open(*bytes);
    if (!movie) return movie_fail(Error(std::move(movie.error())).context(options.file));
    return std::move(*movie);
}

// Gives the picture size and rate before any picture is decoded; run_compare needs the size for
// its frame buffer.
std::expected<mpeg::SequenceHeader, Error> start_video(mpeg::Movie& movie, const MovieOptions& options) {
    auto sequence = movie.video.start();
    if (!sequence) return movie_fail(Error(std::move(sequence.error())).context(options.file));
    return *sequence;
}

// Joins the three planes as luma, Cb, Cr with nothing between them. run_decode writes this layout
// and run_compare expects it in the reference, so the two must change together.
std::vector<std::uint8_t> picture_yuv_bytes(const mpeg::DecodedPicture& picture) {
    std::vector<std::uint8_t> bytes = picture.luma();
    const auto [cb, cr] = picture.chroma();
    bytes.insert(bytes.end(), cb.begin(), cb.end());
    bytes.insert(bytes.end(), cr.begin(), cr.end());
    return bytes;
}

// A code beyond the table gives a default PictureRate, so no code reads outside the table.
PictureRate picture_rate(std::uint8_t code) {
    return code < kPictureRates.size() ? kPictureRates[code] : PictureRate{};
}

// Codes outside 1 to 14 count as square pels. The result is never 0, so callers may divide by it.
double pel_aspect(std::uint8_t code) { return code < kPelAspect.size() ? kPelAspect[code] : 1.0; }

// Takes 255 squared, 65025, over the mean squared difference. If one of 100 bytes is off by 10,
// the mean is 1 and the result about 48.13 dB. Equal or empty input gives infinity, which
// run_compare uses to recognise exact pictures. The reference must be at least as long as ours.
double psnr(std::span<const std::uint8_t> ours, std::span<const std::uint8_t> reference) {
    double sum = 0.0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        const double d = static_cast<double>(ours[i]) - static_cast<double>(reference[i]);
        sum += d * d;
    }
    if (ours.empty() || sum == 0.0) return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(65025.0 / (sum / static_cast<double>(ours.size())));
}

// Prints the facts of the video, then of the sound if there is any, and decodes both fully to
// count and time them. It does the steps of open_movie itself in order to time reading and
// demultiplexing apart.
std::expected<void, Error> run_info(const MovieOptions& options, std::ostream& out, std::ostream& err) {
    auto clock = Clock::now();
    auto bytes = with_display_context(read_whole_file(options.path), options.file);
    if (!bytes) return movie_fail(std::move(bytes.error()));
    const double read_s = seconds_since(clock);
    clock = Clock::now();
    auto opened = mpeg::Movie::open(*bytes);
    if (!opened) return movie_fail(Error(std::move(opened.error())).context(options.file));
    const double demux_s = seconds_since(clock);
    mpeg::Movie& movie = *opened;
    auto sequence = start_video(movie, options);
    if (!sequence) return movie_fail(std::move(sequence.error()));

    const PictureRate rate = picture_rate(sequence->picture_rate);
    const double fps = static_cast<double>(rate.numerator) / static_cast<double>(rate.denominator);
    // The table holds height over width, so the inverse is the usual sample aspect. Code 12 has
    // 1.0950, which gives 0.9132; at 352 by 240 the display aspect is 0.9132 * 352 / 240, about
    // 1.339.
    const double sar = 1.0 / pel_aspect(sequence->pel_aspect_ratio);
    // Stands in for a height of 0, which would otherwise be divided by.
    const double height = sequence->vertical_size == 0 ? 1.0 : sequence->vertical_size;
    const double dar = sar * sequence->horizontal_size / height;
    // The header counts in units of 400 bit/s: 2875 gives 1150 kbit/s. The integer division drops
    // a remainder.
    const std::uint32_t kbps = sequence->bit_rate * 400u / 1000u;
    const bool custom_intra = sequence->intra_quantiser_matrix != mpeg::kDefaultIntraMatrix;
    // The standard's default for this matrix is 16 throughout, so a single other value makes it
    // custom. A matrix that was sent but equals the default is reported as not custom.
    const bool custom_non_intra =
        std::any_of(sequence->non_intra_quantiser_matrix.begin(), sequence->non_intra_quantiser_matrix.end(),
                    [](std::uint8_t q) { return q != 16; });
    out << fmt::format(
        "video: {}\u00d7{}, {} fps ({}/{}), aspect code {} (SAR {}, DAR {}), {} kbit/s, custom intra matrix {}, "
        "custom non-intra matrix {}\n",
        sequence->horizontal_size, sequence->vertical_size, display_fixed(fps, 3), rate.numerator,
        rate.denominator, sequence->pel_aspect_ratio, display_fixed(sar, 4), display_fixed(dar, 4), kbps,
        custom_intra, custom_non_intra);

    // Restarted after the sequence header and the first report, so the time covers the pictures
    // alone.
    clock = Clock::now();
    std::array<std::uint64_t, 4> types{};
    std::uint64_t pictures = 0, errors = 0;
    std::optional<std::uint64_t> first_pts, last_pts;
    for (;;) {
        auto picture = movie.video.next_picture();
        if (!picture) {
            ++errors;
            err << fmt::format("video error: {}\n", picture.error().message());
            continue;
        }
        if (!*picture) break;
        ++pictures;
        ++types[static_cast<std::size_t>((*picture)->picture_type)];
        // Pictures without a time stamp leave both values alone. First and last follow the order
        // in which the decoder returns pictures, not the size of the stamps.
        if ((*picture)->pts) {
            last_pts = (*picture)->pts;
            if (!first_pts) first_pts = (*picture)->pts;
        }
        movie.video.recycle(std::move(**picture));
    }
    const double decode_s = seconds_since(clock);
    // An unknown picture rate gives no duration rather than a division by zero.
    const double duration = rate.numerator == 0 ? 0.0
                                                : static_cast<double>(pictures) * rate.denominator /
                                                      static_cast<double>(rate.numerator);
    out << fmt::format("  {} frames (I {} P {} B {} D {}), {} s at the frame rate, {} errors; first PTS {}, last {}\n",
                       pictures, types[0], types[1], types[2], types[3], display_fixed(duration, 3), errors,
                       pts_text(first_pts), pts_text(last_pts));
    // The speed is playing time over decoding time: 10.01 s decoded in 0.5 s is about 20 times
    // real time. The lower bound of 1 keeps the time per frame defined when no picture was
    // decoded.
    out << fmt::format("  video decode {} s = {} ms/frame = {}\u00d7 real time\n", display_fixed(decode_s, 3),
                       display_fixed(1000.0 * decode_s / static_cast<double>(std::max<std::uint64_t>(pictures, 1)), 2),
                       display_fixed(duration / decode_s, 1));

    if (movie.audio) {
        mpeg::MovieAudio& audio = *movie.audio;
        // The two sound formats describe themselves by different headers; the decoding loop below
        // serves both.
        if (audio.is_adx()) {
            const mpeg::AdxHeader* header = audio.adx_header();
            if (header == nullptr) return movie_fail(Error("no ADX header"));
            out << fmt::format("audio: ADX {} Hz, {} channels, {} samples\n", header->sample_rate,
                               header->channels, header->total_samples);
        } else {
            auto header = audio.first_header();
            if (!header) return movie_fail(Error(std::move(header.error())));
            out << fmt::format("audio: Layer II {} Hz, {}, {} kbit/s, {} channels\n", header->sample_rate,
                               mode_name(header->mode), header->bitrate_kbps, header->channels());
        }
        clock = Clock::now();
        std::uint64_t blocks = 0, samples = 0, audio_errors = 0;
        std::optional<std::uint64_t> audio_pts;
        for (;;) {
            auto block = audio.decode_next();
            if (!block) {
                ++audio_errors;
                err << fmt::format("audio error: {}\n", block.error().message());
                continue;
            }
            if (!*block) break;
            ++blocks;
            // A block holds the samples of all channels interleaved, so 2304 values in two
            // channels count as 1152. The lower bound of 1 guards the division against a block
            // that reports no channels.
            samples += (*block)->samples.size() / std::max<std::uint64_t>((*block)->channels, 1);
            if (!audio_pts) audio_pts = (*block)->pts;
        }
        const double audio_s = seconds_since(clock);
        const auto sample_rate = audio.format();
        if (!sample_rate) return movie_fail(Error("no sample rate"));
        // A rate of 0 gives a duration of 0, in the same way as an unknown picture rate does for
        // the video.
        const double audio_duration =
            *sample_rate == 0 ? 0.0 : static_cast<double>(samples) / static_cast<double>(*sample_rate);
        out << fmt::format("  {} frames, {} samples per channel = {} s, {} errors; first PTS {}\n", blocks, samples,
                           display_fixed(audio_duration, 3), audio_errors, pts_text(audio_pts));
        out << fmt::format("  audio decode {} s = {}\u00d7 real time\n", display_fixed(audio_s, 3),
                           display_fixed(audio_duration / audio_s, 1));
    }
    out << fmt::format("file read {} s, demux {} s\n", display_fixed(read_s, 3), display_fixed(demux_s, 3));
    return {};
}

// Writes each dump only if its option is given, the pictures first and then the sound. With
// neither option the movie is only opened. --frames limits the pictures alone; the sound is
// written to its end, and for a movie without sound no file is created.
std::expected<void, Error> run_decode(const MovieOptions& options, std::ostream& out, std::ostream& err) {
    auto opened = open_movie(options);
    if (!opened) return movie_fail(std::move(opened.error()));
    mpeg::Movie& movie = *opened;
    if (options.yuv) {
        auto file = RawFile::create(path_from_text(*options.yuv));
        if (!file) return movie_fail(std::move(file.error()));
        std::uint64_t written = 0;
        // Counts the pictures written, so one that fails to decode does not use up the limit.
        while (!options.frames || written < *options.frames) {
            auto picture = movie.video.next_picture();
            if (!picture) {
                err << fmt::format("video error: {}\n", picture.error().message());
                continue;
            }
            if (!*picture) break;
            auto wrote = file->write(picture_yuv_bytes(**picture));
            if (!wrote) return movie_fail(std::move(wrote.error()));
            movie.video.recycle(std::move(**picture));
            ++written;
        }
        // Closed before the success line is printed, so a failure at this point is reported
        // instead of a finished dump.
        auto closed = file->close();
        if (!closed) return movie_fail(std::move(closed.error()));
        out << fmt::format("{} frames \u2192 {}\n", written, *options.yuv);
    }
    if (movie.audio && options.audio) {
        auto file = RawFile::create(path_from_text(*options.audio));
        if (!file) return movie_fail(std::move(file.error()));
        std::uint64_t written = 0;
        // Reused for every block, which saves allocating a buffer each time.
        std::vector<std::uint8_t> le;
        for (;;) {
            auto block = movie.audio->decode_next();
            if (!block) {
                err << fmt::format("audio error: {}\n", block.error().message());
                continue;
            }
            if (!*block) break;
            le.clear();
            for (const float v : (*block)->samples) {
                // Written lowest byte first on any machine: 1.0 has the bits 0x3F800000 and
                // becomes 00 00 80 3F. The decoder's floats go out unrounded, unlike in
                // compare_audio, which brings them to 16 bits first.
                const auto bits = std::bit_cast<std::uint32_t>(v);
                for (int b = 0; b < 4; ++b) le.push_back(static_cast<std::uint8_t>(bits >> (8 * b)));
            }
            auto wrote = file->write(le);
            if (!wrote) return movie_fail(std::move(wrote.error()));
            // Counts the values of all channels together, while run_info gives samples per
            // channel.
            written += (*block)->samples.size();
        }
        auto closed = file->close();
        if (!closed) return movie_fail(std::move(closed.error()));
        out << fmt::format("{} samples \u2192 {}\n", written, *options.audio);
    }
    return {};
}

// Without any words the usage is a normal answer on `out` and the command succeeds; a wrong
// subcommand or option returns it inside an error.
std::expected<void, Error> run_movie(std::span<const std::string> words, std::ostream& out,
                                     std::ostream& err) {
    if (words.empty()) {
        out << movie_usage() << '\n';
        return {};
    }
    std::optional<std::filesystem::path> data_dir;
    // An error in finding the data directory is dropped here, because it does not matter when a
    // file is named. If none is, parse_movie_args reports the missing directory.
    if (auto dir = data_root_from_env()) data_dir = std::move(*dir);
    auto options = parse_movie_args(words, data_dir);
    if (!options) return movie_fail(std::move(options.error()));
    return run_command(*options, out, err);
}

}  // namespace vantrel::tools::movie
