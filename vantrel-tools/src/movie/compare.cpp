// `movie compare`: PSNR per picture against a yuv420p reference, SNR of the sound against an
// f32le reference.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "movie/movie.hpp"
#include "movie/raw_file.hpp"
#include "vantrel/base/display.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/mpeg/mp2.hpp"

namespace vantrel::tools::movie {

namespace {

// Its result converts to the error side of an expected with any value type, so one helper serves
// every return here.
std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

// Indexed by the numeric value of a picture's type, as is the array of TypeTotals in run_compare.
// The order must therefore follow that enumeration, and its values must stay within 0 to 3.
constexpr std::array<char, 4> kTypeLetters = {'I', 'P', 'B', 'D'};
// Counted in interleaved values, not per channel: with two channels a block holds 1152 values of
// each. The report calls each block a frame.
constexpr std::size_t kAudioBlock = 2304;

// Running figures for the pictures of one type. The sum takes at most 99 dB from a picture,
// because a bit-exact one has an infinite PSNR and would make the mean infinite.
struct TypeTotals {
    std::uint64_t count = 0;
    double capped_sum = 0.0;
    // Left uncapped, so a type whose pictures are all exact reports an infinite minimum.
    double min = std::numeric_limits<double>::infinity();
};

// Decodes the movie's whole sound, then compares it with the reference over the length both share,
// first as a whole and then in blocks. The figures are only reported: a low SNR is no error, while
// an unreadable reference or an empty overlap is.
std::expected<void, Error> compare_audio(const MovieOptions& options, mpeg::MovieAudio& audio,
                                         std::ostream& out, std::ostream& err) {
    auto bytes = read_whole_file(path_from_text(*options.ref_audio));
    if (!bytes) return fail(std::move(bytes.error()).context("reading " + *options.ref_audio));
    // One to three bytes left over at the end are ignored: a file of 10 bytes gives 2 values.
    std::vector<float> reference(bytes->size() / 4);
    for (std::size_t i = 0; i < reference.size(); ++i) {
        const std::uint8_t* p = bytes->data() + 4 * i;
        // The value is put together from its bytes, lowest first, so the result does not depend on
        // the machine's byte order. The bytes 00 00 80 3F give 0x3F800000, which is 1.0.
        reference[i] = std::bit_cast<float>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                            static_cast<std::uint32_t>(p[2]) << 16 |
                                            static_cast<std::uint32_t>(p[3]) << 24);
    }
    std::vector<float> ours;
    // Only an empty result ends the loop. A failed block is logged and adds no samples, so the
    // loop relies on the decoder moving past what it could not decode.
    for (;;) {
        auto block = audio.decode_next();
        if (!block) {
            err << fmt::format("audio error: {}\n", block.error().message());
            continue;
        }
        if (!*block) break;
        // The decoder's floats are brought to 16 bits and scaled back by 2^-15, so 16384 becomes
        // 0.5. Without this step the exact comparison with a reference of 16-bit origin would fail
        // on tiny fractions.
        for (const float v : (*block)->samples)
            ours.push_back(static_cast<float>(mpeg::sample_to_i16(v)) * 0x1p-15f);
    }
    // The longer side's tail is left out of the figures; the last report line prints both lengths,
    // so a difference still shows.
    const std::size_t n = std::min(ours.size(), reference.size());
    if (n == 0)
        return std::unexpected(Error(fmt::format("nothing was compared: {} and the movie's sound share no sample",
                                                 *options.ref_audio)));
    std::uint64_t identical = 0;
    double peak = 0.0, signal = 0.0, noise = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        if (ours[i] == reference[i]) ++identical;
        const double d = static_cast<double>(ours[i]) - static_cast<double>(reference[i]);
        // A NaN in the reference is kept out of the peak, though it still enters the sums and so
        // the overall SNR.
        if (!std::isnan(d)) peak = std::max(peak, std::abs(d));
        signal += static_cast<double>(reference[i]) * static_cast<double>(reference[i]);
        noise += d * d;
    }
    // The floor under the noise avoids a division by zero when both sides are identical. A signal
    // sum of 100 with a noise sum of 0.0001 gives a ratio of 1000000, that is 60 dB.
    const double snr = 10.0 * std::log10(signal / std::max(noise, 1e-30));

    double worst = std::numeric_limits<double>::infinity();
    std::uint64_t worst_block = 0, under_60 = 0;
    // k also counts the blocks skipped below, so the reported frame is a position in the sound and
    // not a rank among the measured blocks.
    for (std::size_t start = 0, k = 0; start < n; start += kAudioBlock, ++k) {
        const std::size_t end = std::min(n, start + kAudioBlock);
        double s = 0.0, e = 0.0;
        for (std::size_t i = start; i < end; ++i) {
            const double d = static_cast<double>(ours[i]) - static_cast<double>(reference[i]);
            s += static_cast<double>(reference[i]) * static_cast<double>(reference[i]);
            e += d * d;
        }
        e = std::max(e, 1e-30);
        // Leaves out blocks whose reference has a mean square below 1e-6, where a tiny difference
        // would already give a poor ratio. For a full block the limit is 2304 * 1e-6 = 0.002304; a
        // shorter last block has a limit in proportion. If every block is this quiet, the worst
        // SNR stays infinite.
        if (s < static_cast<double>(end - start) * 1e-6) continue;
        const double block_snr = 10.0 * std::log10(s / e);
        if (block_snr < 60.0) ++under_60;
        if (block_snr < worst) {
            worst = block_snr;
            worst_block = k;
        }
    }
    out << fmt::format("audio: worst frame SNR {} dB (frame {}), {} frames under 60 dB\n", display_fixed(worst, 2),
                       worst_block, under_60);
    out << fmt::format("audio: {} % of the 16-bit samples identical\n",
                       display_fixed(static_cast<double>(identical) * 100.0 /
                                         static_cast<double>(std::max<std::size_t>(n, 1)),
                                     3));
    // The peak is a fraction of full scale, so multiplying by 32768 gives steps of 16 bits: a
    // difference of 1/32768 is reported as 1.
    out << fmt::format("audio: {} vs {} samples; SNR {} dB, peak difference {} ({} LSB of 16 bits)\n", ours.size(),
                       reference.size(), display_fixed(snr, 2), display_exponent(peak, 2),
                       display_fixed(32768.0 * peak, 2));
    return {};
}

}  // namespace

// Walks the movie and the reference dump in step, one picture at a time, then hands over to
// compare_audio when there is sound on both sides. Differences and decoding errors are only
// reported. The command fails when a file cannot be opened, read or written, or when there was
// nothing to compare.
std::expected<void, Error> run_compare(const MovieOptions& options, std::ostream& out, std::ostream& err) {
    if (!options.ref_yuv) return fail(Error("compare needs --ref-yuv"));
    auto opened = open_movie(options);
    if (!opened) return fail(std::move(opened.error()));
    mpeg::Movie& movie = *opened;
    auto sequence = start_video(movie, options);
    if (!sequence) return fail(std::move(sequence.error()));
    auto reference = RawFile::open_for_reading(path_from_text(*options.ref_yuv));
    if (!reference) return fail(std::move(reference.error()).context("reading " + *options.ref_yuv));
    std::optional<RawFile> csv;
    if (options.csv) {
        auto file = RawFile::create(path_from_text(*options.csv));
        if (!file) return fail(std::move(file.error()));
        csv.emplace(std::move(*file));
        auto wrote = csv->write("frame,type,psnr_y,psnr_cb,psnr_cr,psnr_all,max_abs_y,identical_y\n");
        if (!wrote) return fail(std::move(wrote.error()));
    }

    const std::uint64_t w = sequence->horizontal_size, h = sequence->vertical_size;
    // Chroma planes have half the size in each direction, rounded up. A picture of 5 by 3 has 15
    // luma bytes and two planes of 3 * 2 = 6, so one frame of the dump takes 27 bytes.
    const std::uint64_t luma = w * h, chroma = ((w + 1) / 2) * ((h + 1) / 2);
    std::vector<std::uint8_t> ref(luma + 2 * chroma);
    std::uint64_t compared = 0, exact = 0, inexact = 0, min_frame = 0;
    double inexact_sum = 0.0, min_psnr = std::numeric_limits<double>::infinity();
    std::array<TypeTotals, 4> types{};
    bool reference_ended = false;
    // Without a limit the loop runs to the end of either side. The reference is read only once a
    // picture has been decoded, so a failed picture uses up no reference frame and does not count
    // towards the limit.
    while (!options.frames || compared < *options.frames) {
        auto picture = movie.video.next_picture();
        if (!picture) {
            err << fmt::format("video error: {}\n", picture.error().message());
            continue;
        }
        if (!*picture) break;
        // Only the end of the dump ends the comparison quietly; a failed read is the command's
        // error, never a short reference.
        auto filled = reference->read_exactly(ref);
        if (!filled) return fail(std::move(filled.error()));
        if (!*filled) {
            out << fmt::format("reference ended after {} frames\n", compared);
            // Remembered for the error below, which names the reference or the movie as the side
            // that had no picture.
            reference_ended = true;
            break;
        }
        // Both buffers hold luma, then Cb, then Cr without gaps, and the spans below depend on it.
        // They must also be equally long, since psnr indexes the reference by the size of ours.
        const std::vector<std::uint8_t> ours = picture_yuv_bytes(**picture);
        const std::span<const std::uint8_t> o(ours), r(ref);
        const double psnr_y = psnr(o.subspan(0, luma), r.subspan(0, luma));
        const double psnr_cb = psnr(o.subspan(luma, chroma), r.subspan(luma, chroma));
        const double psnr_cr = psnr(o.subspan(luma + chroma, chroma), r.subspan(luma + chroma, chroma));
        const double psnr_all = psnr(o, r);
        int max_abs_y = 0;
        std::uint64_t equal_y = 0;
        for (std::uint64_t i = 0; i < luma; ++i) {
            const int d = std::abs(static_cast<int>(ours[i]) - static_cast<int>(ref[i]));
            max_abs_y = std::max(max_abs_y, d);
            if (d == 0) ++equal_y;
        }
        const double identical_y = luma == 0 ? 1.0 : static_cast<double>(equal_y) / static_cast<double>(luma);
        // psnr is infinite exactly when no byte differs. Such pictures are counted apart, as one
        // of them would make the mean infinite.
        if (std::isinf(psnr_all)) {
            ++exact;
        } else {
            ++inexact;
            inexact_sum += psnr_all;
        }
        // The strict comparison keeps the first of several equally bad frames. If all are exact,
        // the minimum stays infinite and the frame number 0.
        if (psnr_all < min_psnr) {
            min_psnr = psnr_all;
            min_frame = compared;
        }
        const auto type = static_cast<std::size_t>((*picture)->picture_type);
        ++types[type].count;
        types[type].capped_sum += std::min(psnr_all, 99.0);
        if (psnr_all < types[type].min) types[type].min = psnr_all;
        // The frame number in a row counts compared pictures from 0, and identical_y is a share
        // from 0 to 1, not a percentage.
        if (csv) {
            auto wrote = csv->write(fmt::format("{},{},{},{},{},{},{},{}\n", compared, kTypeLetters[type],
                                                display_fixed(psnr_y, 3), display_fixed(psnr_cb, 3),
                                                display_fixed(psnr_cr, 3), display_fixed(psnr_all, 3), max_abs_y,
                                                display_fixed(identical_y, 5)));
            if (!wrote) return fail(std::move(wrote.error()));
        }
        // Gives the picture back to the decoder by move, so this has to come after the last use of
        // it; the type and the bytes were copied out before.
        movie.video.recycle(std::move(**picture));
        ++compared;
    }
    if (csv) {
        // An error on closing fails the command, so a table that could not be finished does not
        // pass for a complete one.
        auto closed = csv->close();
        if (!closed) return fail(std::move(closed.error()));
    }
    const double mean = inexact == 0 ? std::numeric_limits<double>::infinity() : inexact_sum / static_cast<double>(inexact);
    out << fmt::format(
        "video: {} frames compared; {} bit-exact; PSNR (all planes) mean of the inexact {} dB, min {} dB (frame {})\n",
        compared, exact, display_fixed(mean, 2), display_fixed(min_psnr, 2), min_frame);
    // --frames 0 leaves the pictures out and compares the sound alone; otherwise a comparison
    // of no picture proves nothing, and says whose pictures were lacking.
    const bool pictures_asked = options.frames != std::uint64_t{0};
    if (pictures_asked && compared == 0)
        return fail(Error(reference_ended
                              ? fmt::format("nothing was compared: {} holds no whole frame", *options.ref_yuv)
                              : std::string("nothing was compared: the movie gives no picture")));
    for (std::size_t t = 0; t < types.size(); ++t) {
        if (types[t].count == 0) continue;
        // An exact frame and one of 41 dB give a mean of (99 + 41) / 2 = 70 dB.
        out << fmt::format("  {}: {} frames, mean {} dB (exact frames counted as 99), min {} dB\n", kTypeLetters[t],
                           types[t].count,
                           display_fixed(types[t].capped_sum / static_cast<double>(types[t].count), 2),
                           display_fixed(types[t].min, 2));
    }
    // Once pictures have been compared, missing sound on either side is accepted. With --frames 0
    // the sound was all that was asked for, so the same lack becomes an error below.
    if (movie.audio && options.ref_audio) return compare_audio(options, *movie.audio, out, err);
    if (!pictures_asked)
        return fail(Error(fmt::format("nothing was compared: --frames 0 leaves the pictures out and {}",
                                      options.ref_audio ? "the movie has no sound" : "no --ref-audio is given")));
    return {};
}

}  // namespace vantrel::tools::movie
