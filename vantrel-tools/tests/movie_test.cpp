// `movie`: the command line, and info, decode, compare and png over small synthetic movies
// (the testkit's MPEG-1 writer) and movies that ffmpeg makes, checked against ffprobe, ffmpeg's
// own decodes and pngcheck.

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "image/image_file.hpp"
#include "movie/movie.hpp"
#include "vantrel/testkit/bit_writer.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/media_tools.hpp"
#include "vantrel/testkit/mpeg1_writer.hpp"
#include "vantrel/testkit/pes_mux.hpp"
#include "vantrel/testkit/programs.hpp"
#include "vantrel/testkit/shared_fixture.hpp"

namespace vantrel::tools::movie {
namespace {

namespace fs = std::filesystem;
namespace w = testkit::mpeg1;
using testkit::Bytes;

// What one run of the command gave. `error` is the error returned by the command in its long form,
// and is not part of the text in `err`.
struct Outcome {
    bool ok = false;
    std::string out, err, error;
};

// Runs the command inside the test process with string streams, so its text can be compared
// exactly. `error` stays empty on success, which lets a test compare it without looking at `ok`
// first.
Outcome movie(const std::vector<std::string>& words) {
    std::ostringstream out, err;
    auto r = run_movie(words, out, err);
    return {r.has_value(), out.str(), err.str(), r ? std::string() : r.error().long_form()};
}

std::string text(const fs::path& p) { return p.string(); }

// A 33 × 25 stream (3 × 2 macroblocks, so every plane is cropped) of one I picture and
// `p_pictures` copies of it, in a program stream without time stamps.
Bytes odd_movie(std::uint8_t rate_code, unsigned p_pictures) {
    // The header carries the true size, 33 × 25, while the slices code 3 × 2 macroblocks of 16,
    // that is 48 × 32 pixels. The surplus is what the decoder has to crop.
    testkit::BitWriter b;
    w::sequence_header(b, 33, 25, rate_code);
    w::group_header(b, true, false);
    w::picture_header(b, 0, w::kI);
    w::intra_slice(b, 0, 3, w::kI, 100);
    w::intra_slice(b, 1, 3, w::kI, 100);
    // The picture number goes on from the intra picture's 0. Each P slice copies the picture
    // before it, so the decoded pictures are equal and the tests can compare each with the first.
    for (unsigned p = 1; p <= p_pictures; ++p) {
        w::picture_header(b, static_cast<std::uint16_t>(p), w::kP);
        w::copy_slice(b, 0, 3, w::kP);
        w::copy_slice(b, 1, 3, w::kP);
    }
    // 0xB7 is MPEG-1's sequence end code. The stream goes in as video stream 0xE0 with an empty
    // list of time stamps, which is why info shows its first and last PTS as None.
    b.start_code(0xB7);
    const testkit::MuxTrack tracks[] = {{0xE0, b.take(), {}}};
    return testkit::mux_program_stream(tracks);
}

// A final newline adds no empty line, so two lines that each end in a newline count as 2. An empty
// line in the middle is kept.
std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> lines;
    std::istringstream in(s);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(MovieCommandLine, WordsAndErrors) {
    const std::string usage = movie_usage();
    EXPECT_EQ(lines_of(usage).size(), 12u);
    EXPECT_EQ(lines_of(usage).back(),
              "                                  frames as PNG; with --ref-yuv, ours | reference | |diff|\u00d78");
    const Outcome none = movie({});
    EXPECT_TRUE(none.ok);
    EXPECT_EQ(none.out, usage + "\n");

    struct Case {
        std::vector<std::string> words;
        std::optional<std::string> data_dir;
        std::string error;
    };
    const std::string dir = "/data";
    // `m.dat` need not exist, since the errors come from the words alone. An option without its
    // value is reported even for a command that has no use for it, as --scale with info. In a list
    // of frames an empty item or a blank is refused, and 4294967296 is 2^32, one more than 32 bits
    // hold.
    const std::vector<Case> cases = {
        {{"info", "m.dat", "--scale"}, dir, "--scale needs a value"},
        {{"info", "m.dat", "--ref-audio"}, dir, "--ref-audio needs a value"},
        {{"info", "m.dat", "--x"}, dir, "unknown option --x\n\n" + usage},
        {{"info", "m.dat", "---"}, dir, "unknown option ---\n\n" + usage},
        {{"frob"}, std::nullopt, "VANTREL_DATA_DIR is not set; pass the file"},
        {{"png", "m.dat", "--at", "3,,7"}, dir, "cannot parse integer from empty string"},
        {{"png", "m.dat", "--at", "3,"}, dir, "cannot parse integer from empty string"},
        {{"png", "m.dat", "--at", "3, 7"}, dir, "invalid digit found in string"},
        {{"png", "m.dat", "--scale", "-1"}, dir, "invalid digit found in string"},
        {{"png", "m.dat", "--scale", "4294967296"}, dir, "number too large to fit in target type"},
        {{"decode", "m.dat", "--frames", ""}, dir, "cannot parse integer from empty string"},
    };
    for (const auto& c : cases) {
        auto r = parse_movie_args(c.words, c.data_dir);
        ASSERT_FALSE(r) << c.words.back();
        EXPECT_EQ(r.error().long_form(), c.error) << c.words.back();
    }

    // The subcommand is judged only once a file is known.
    EXPECT_EQ(movie({"frob", "m.dat"}).error, "unknown movie command frob\n\n" + usage);
    auto empty_dir = parse_movie_args(std::vector<std::string>{"frob"}, std::string());
    ASSERT_TRUE(empty_dir);
    EXPECT_EQ(empty_dir->file, text(fs::path("install") / "Program_Executable_Files" / "DATA" / "komachi.dat"));

    // A repeated option replaces the earlier value, so the scale ends as 0 and not 3. `+5` is read
    // as 5, and the frame list keeps the order in which it was given.
    auto parsed = parse_movie_args(std::vector<std::string>{"png", "extra.dat", "--scale", "3", "-v", "--at", "+5,2",
                                                            "--scale", "0", "other.dat", "--frames", "4"},
                                   std::nullopt);
    ASSERT_TRUE(parsed) << parsed.error().long_form();
    EXPECT_EQ(parsed->file, "other.dat");  // single-dash words are files too; the last wins
    EXPECT_EQ(parsed->at, (std::vector<std::uint64_t>{5, 2}));
    EXPECT_EQ(parsed->scale, 0u);
    EXPECT_EQ(parsed->frames, 4u);
}

TEST(MovieCommandLine, UnreadableFileNamesItsPath) {
    const testkit::TempDir dir;
    const std::string missing = text(dir / "none.dat");
    const Outcome r = movie({"info", missing});
    EXPECT_FALSE(r.ok);
    // Only the path and the layout of the message are fixed here; the reason that follows comes
    // from the system.
    EXPECT_TRUE(r.error.starts_with(missing + "\n\nCaused by:\n    ")) << r.error;
}

TEST(MovieInfo, PictureRatesAndUnknownCodes) {
    const testkit::TempDir dir;
    struct Case {
        std::uint8_t code;
        std::string rate;
        std::string duration;
    };
    // Three pictures each.
    const Case cases[] = {
        {3, "25.000 fps (25/1)", "0.120 s"},
        {4, "29.970 fps (30000/1001)", "0.100 s"},
        {7, "59.940 fps (60000/1001)", "0.050 s"},
    };
    // The duration is the number of pictures times the rate's denominator over its numerator: 3 ×
    // 1001 / 30000 = 0.1001, printed as 0.100 s, and 3 × 1001 / 60000 = 0.05005, printed as 0.050
    // s.
    for (const auto& c : cases) {
        const fs::path file = dir / "m.mpg";
        testkit::write_file(file, odd_movie(c.code, 2));
        const Outcome r = movie({"info", text(file)});
        ASSERT_TRUE(r.ok) << r.error;
        const auto lines = lines_of(r.out);
        ASSERT_EQ(lines.size(), 4u) << r.out;
        // With square pixels the display ratio is that of the picture size, 33 / 25 = 1.32.
        EXPECT_EQ(lines[0], "video: 33\u00d725, " + c.rate +
                                ", aspect code 1 (SAR 1.0000, DAR 1.3200), 104857 kbit/s, custom intra matrix false, "
                                "custom non-intra matrix false");
        EXPECT_EQ(lines[1], "  3 frames (I 1 P 2 B 0 D 0), " + c.duration +
                                " at the frame rate, 0 errors; first PTS None, last None");
        EXPECT_TRUE(lines[2].starts_with("  video decode ")) << lines[2];
        EXPECT_TRUE(lines[3].starts_with("file read ")) << lines[3];
    }
}

// The decoder refuses the forbidden code 0 and the reserved codes from 9 on, so info never
// meets them; the table still answers 0/1 for them, and no duration divides by it.
TEST(MovieInfo, UnknownRateCodes) {
    for (const std::uint8_t code : {0, 9, 15}) {
        EXPECT_EQ(picture_rate(code).numerator, 0u) << int(code);
        EXPECT_EQ(picture_rate(code).denominator, 1u) << int(code);
    }
    // Code 8 is the last one defined, so the border between 8 and 9 is tested from both sides.
    EXPECT_EQ(picture_rate(8).numerator, 60u);
    const testkit::TempDir dir;
    testkit::write_file(dir / "m.mpg", odd_movie(9, 1));
    EXPECT_EQ(movie({"info", text(dir / "m.mpg")}).error,
              text(dir / "m.mpg") + "\n\nCaused by:\n    mpeg-1 video: picture_rate code 9");
}

TEST(MovieInfo, AspectCodes) {
    const struct {
        std::uint8_t code;
        double pel;
    } cases[] = {{0, 1.0}, {1, 1.0}, {2, 0.6735}, {8, 0.9157}, {14, 1.2015}, {15, 1.0}};
    // Codes 0 and 15 lie outside MPEG-1's defined codes 1 to 14 and answer 1.0, the same as square
    // pixels. The values have to match exactly, not within a tolerance.
    for (const auto& c : cases) EXPECT_EQ(pel_aspect(c.code), c.pel) << int(c.code);
}

TEST(MovieDecode, OddSizedPicturesAreCroppedAndFramesLimit) {
    const testkit::TempDir dir;
    const fs::path file = dir / "m.mpg";
    testkit::write_file(file, odd_movie(3, 3));
    // The chroma planes are half the size rounded up, 17 × 13, so a frame is 825 + 2 × 221 = 1267
    // bytes.
    const std::uint64_t frame = 33 * 25 + 2 * 17 * 13;
    struct Case {
        std::optional<std::string> frames;
        std::uint64_t written;
    };
    // One intra picture and three copies make 4. A limit past the end, 9, is no error, and a limit
    // of 0 gives a dump of no bytes.
    for (const Case& c : {Case{std::nullopt, 4}, Case{"2", 2}, Case{"0", 0}, Case{"9", 4}}) {
        const std::string yuv = text(dir / "out.yuv");
        // The cases share one output name, so a shorter dump has to replace a longer one: after 4
        // pictures, the limit of 2 must leave 2 × 1267 = 2534 bytes. A sound dump is asked for
        // each time, although the movie has no sound.
        std::vector<std::string> words = {"decode", text(file), "--yuv", yuv, "--audio", text(dir / "a.f32")};
        if (c.frames) words.insert(words.end(), {"--frames", *c.frames});
        const Outcome r = movie(words);
        ASSERT_TRUE(r.ok) << r.error;
        // No sound in this movie: no sound dump.
        EXPECT_EQ(r.out, std::to_string(c.written) + " frames \u2192 " + yuv + "\n");
        EXPECT_FALSE(fs::exists(dir / "a.f32"));
        const Bytes dump = testkit::read_file(yuv);
        ASSERT_EQ(dump.size(), c.written * frame);
        // The copies repeat the intra picture exactly.
        for (std::uint64_t k = 1; k < c.written; ++k)
            EXPECT_TRUE(std::equal(dump.begin(), dump.begin() + frame, dump.begin() + k * frame));
    }
    // decode does not make missing folders for its dump, unlike png with --out, and passes on the
    // system's error.
    const Outcome r = movie({"decode", text(file), "--yuv", text(dir / "no" / "such" / "x.yuv")});
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error.find("(os error") != std::string::npos) << r.error;
}

// The three bytes of a sequence header's picture size edited, as a damaged copy has them: each
// command that reads the header refuses it naming the file, before any picture is written.
TEST(MovieCommands, RefuseAnEditedPictureSizeNamingTheFile) {
    const testkit::TempDir dir;
    Bytes bytes = odd_movie(3, 2);
    const std::uint8_t code[] = {0x00, 0x00, 0x01, 0xB3};
    const auto at = std::search(bytes.begin(), bytes.end(), std::begin(code), std::end(code));
    ASSERT_NE(at, bytes.end());
    // The picture size stands in the three bytes after the four-byte start code of the first
    // sequence header.
    const std::size_t size_at = static_cast<std::size_t>(at - bytes.begin()) + 4;
    struct Case { std::uint16_t width, height; };
    // First both sides at the largest value that twelve bits hold, then each side alone one past
    // its limit: 768 + 1 and 576 + 1.
    for (const Case c : {Case{4095, 4095}, Case{769, 25}, Case{33, 577}}) {
        // Twelve bits of width are followed by twelve of height. 33 × 577 is 0x021 and 0x241,
        // packed as 02 12 41: the middle byte takes the width's low four bits and the height's
        // high four.
        bytes[size_at] = static_cast<std::uint8_t>(c.width >> 4);
        bytes[size_at + 1] = static_cast<std::uint8_t>((c.width & 0xF) << 4 | c.height >> 8);
        bytes[size_at + 2] = static_cast<std::uint8_t>(c.height & 0xFF);
        const fs::path file = dir / "m.mpg";
        testkit::write_file(file, bytes);
        const std::string f = text(file);
        const fs::path out = dir / fmt::format("png{}", c.width);
        // Gives compare a reference that it can open, so that the error is about the movie's
        // header and not about a missing file.
        testkit::write_file(dir / "ref.yuv", Bytes(64, 0));
        const std::string expected = fmt::format(
            "{}\n\nCaused by:\n    mpeg-1 video: picture size {}\u00d7{}, more than MPEG-1's constrained 768\u00d7576",
            f, c.width, c.height);
        for (const std::vector<std::string>& words : {
                 std::vector<std::string>{"info", f},
                 std::vector<std::string>{"png", f, "--out", text(out), "--at", "0"},
                 std::vector<std::string>{"compare", f, "--ref-yuv", text(dir / "ref.yuv")},
             }) {
            const Outcome r = movie(words);
            EXPECT_FALSE(r.ok) << words[0];
            EXPECT_EQ(r.error, expected) << words[0];
        }
        // `is_empty` throws for a path that does not exist, so this also shows that png made its
        // output folder although the stream was refused.
        EXPECT_TRUE(fs::is_empty(out));
    }
}

// What compare and png need and the command line checks before them, over the small movie.
TEST(MovieCompare, SetupErrorsAndLimits) {
    const testkit::TempDir dir;
    const fs::path file = dir / "m.mpg";
    testkit::write_file(file, odd_movie(3, 2));
    const std::string f = text(file);
    // The errors show the order of the checks in png: first --out, then the folder is made along
    // with its parents, then --at. The third call therefore fails and still leaves the folder
    // behind.
    EXPECT_EQ(movie({"compare", f}).error, "compare needs --ref-yuv");
    EXPECT_EQ(movie({"png", f, "--at", "1"}).error, "png needs --out");
    const fs::path out = dir / "a" / "b";
    EXPECT_EQ(movie({"png", f, "--out", text(out)}).error, "png needs --at");
    EXPECT_TRUE(fs::is_directory(out));
    // Pictures are written as the stream reaches them, so frame 1 is already on disk when the
    // stream ends without a frame 5.
    EXPECT_EQ(movie({"png", f, "--out", text(out), "--at", "1,5"}).error, "the stream has only 3 frames");
    EXPECT_TRUE(fs::exists(out / "frame_0001.png"));  // written before the failure, kept
    // 33 × 496 = 16368 fits; one more step does not, and is refused before any picture.
    EXPECT_EQ(movie({"png", f, "--out", text(out), "--at", "0", "--scale", "497"}).error,
              "--scale 497 makes a 16401\u00d712425 canvas; at most 16384 pixels on a side");
    const std::string dump = text(dir / "own.yuv");
    ASSERT_TRUE(movie({"decode", f, "--yuv", dump}).ok);
    // With a reference the canvas holds three panels and two gaps of 4 pixels, and the gaps are
    // scaled too: (3 × 33 + 2 × 4) × 160 = 17120.
    EXPECT_EQ(movie({"png", f, "--out", text(out), "--at", "0", "--scale", "160", "--ref-yuv", dump}).error,
              "--scale 160 makes a 17120\u00d74000 canvas; at most 16384 pixels on a side");

    // An empty reference ends the comparison at once, and --frames 0 of a movie without sound
    // compares nothing: both fail, since a comparison of nothing proves nothing.
    testkit::write_file(dir / "empty.yuv", Bytes{});
    // The summary is printed even though the command then fails. No inexact frame was met, so both
    // PSNR values are infinite and the minimum is given for frame 0.
    const Outcome empty = movie({"compare", f, "--ref-yuv", text(dir / "empty.yuv")});
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.error, "nothing was compared: " + text(dir / "empty.yuv") + " holds no whole frame");
    EXPECT_EQ(empty.out,
              "reference ended after 0 frames\n"
              "video: 0 frames compared; 0 bit-exact; PSNR (all planes) mean of the inexact inf dB, min inf dB (frame 0)\n");
    // `dump` holds three whole frames, so it is the limit alone that leaves them out. The message
    // names the limit and not the reference, and no line says that the reference ended.
    const Outcome zero = movie({"compare", f, "--ref-yuv", dump, "--frames", "0"});
    EXPECT_FALSE(zero.ok);
    EXPECT_EQ(zero.error, "nothing was compared: --frames 0 leaves the pictures out and no --ref-audio is given");
    EXPECT_EQ(zero.out,
              "video: 0 frames compared; 0 bit-exact; PSNR (all planes) mean of the inexact inf dB, min inf dB (frame 0)\n");
}

TEST(MovieCompare, PsnrOfRanges) {
    const Bytes a(100, 7), b(100, 8);
    EXPECT_NEAR(psnr(a, b), 48.1308, 1e-4);  // 10 · log10(65025)
    // Equal ranges have no error to divide by and give infinity; two empty ranges count as equal.
    // At the other end, an error of 255 in each byte gives 10 · log10(1) = 0.
    EXPECT_TRUE(std::isinf(psnr(a, a)));
    EXPECT_TRUE(std::isinf(psnr({}, {})));
    const Bytes black(4, 0), white(4, 255);
    EXPECT_EQ(psnr(black, white), 0.0);
}

// ffmpeg's movies: made once for the suite.
struct FfmpegMovies {
    // Declared first, so it exists before the paths inside it are made and goes last, after the
    // members that name its files.
    testkit::TempDir dir;
    fs::path ipb, ipb_yuv, ipb_f32, silent, adx;
    std::uint64_t adx_samples = 0;

    // The quoted output path is the last argument, and it is returned for use as the input of a
    // later step. A failure throws and so ends the constructor, since later files are made from
    // earlier ones.
    fs::path make(const std::string& name, const std::string& arguments) {
        const fs::path path = dir / name;
        if (!testkit::run_ffmpeg(arguments + " " + testkit::shell_quote(path)))
            throw std::runtime_error("ffmpeg could not make " + name);
        return path;
    }

    FfmpegMovies() {
        // The two channels differ in tone and loudness, so swapped or mixed channels would show in
        // the comparison of the samples.
        const std::string sound = "-f lavfi -i \"aevalsrc=0.5*sin(440*2*PI*t)|0.3*sin(660*2*PI*t):s=44100\" ";
        // Half a second at 30000/1001 pictures a second is just under 15, and 15 come out. `-bf 2
        // -g 6` allows two B pictures in a row and a group of six, so the three picture types that
        // the tests count all occur.
        ipb = make("ipb.mpg", "-f lavfi -i testsrc2=size=32x24:rate=30000/1001 " + sound +
                                  "-t 0.5 -c:v mpeg1video -bf 2 -g 6 -c:a mp2 -b:a 128k -f mpeg");
        // `passthrough` hands on each decoded picture as it is. If ffmpeg repeated or dropped one
        // to fit a rate, the dump would fall out of step with our frames.
        ipb_yuv = make("ipb.yuv", "-i " + testkit::shell_quote(ipb) +
                                      " -map 0:v -fps_mode passthrough -f rawvideo -pix_fmt yuv420p");
        // The decoder is named before `-i`, where ffmpeg applies it to the input. The samples are
        // written as 32-bit floats, the same form as our own sound dump.
        ipb_f32 = make("ipb.f32", "-c:a mp2float -i " + testkit::shell_quote(ipb) + " -map 0:a -f f32le");
        silent = make("silent.mpg", "-f lavfi -i testsrc2=size=32x24:rate=25 -f lavfi -i anullsrc=r=44100:cl=stereo "
                                    "-t 0.3 -c:v mpeg1video -c:a mp2 -b:a 128k -f mpeg");
        // ADX sound beside ffmpeg's video, muxed by the testkit (ffmpeg's program streams do
        // not carry ADX).
        const fs::path video = make("v.m1v", "-f lavfi -i testsrc2=size=32x24:rate=25 -frames:v 6 -c:v mpeg1video "
                                             "-f mpeg1video");
        const fs::path sound_adx =
            make("s.adx", sound + "-t 0.3 -ar 48000 -c:a adpcm_adx -f adx");
        // 0xE0 and 0xC0 are the first video and the first audio stream id of a program stream.
        // Unlike `odd_movie`, both tracks are given a time stamp.
        const testkit::MuxTrack tracks[] = {{0xE0, testkit::read_file(video), {{0, 3600}}},
                                            {0xC0, testkit::read_file(sound_adx), {{0, 3600}}}};
        adx = dir / "adx.mpg";
        testkit::write_file(adx, testkit::mux_program_stream(tracks));
    }
};

class MovieFfmpeg : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests use `m_` without a
    // check of their own.
    void SetUp() override {
        m_ = fixture_.get();
        ASSERT_TRUE(m_) << fixture_.error();
    }
    // Static, because googletest makes a new object of this class for each test, while the movies
    // should be made only once.
    static inline testkit::SharedFixture<FfmpegMovies> fixture_;
    const FfmpegMovies* m_ = nullptr;
};

// "key=value" lines of ffprobe's default writer without keys.
std::map<std::string, std::string> probe(const std::string& arguments) {
    // Lines without `=` are dropped, and a key that comes twice keeps its last value. The split is
    // at the first `=`, so a value may contain another.
    std::map<std::string, std::string> values;
    for (const auto& line : lines_of(testkit::run_ffprobe(arguments))) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

TEST_F(MovieFfmpeg, InfoAgreesWithFfprobe) {
    const std::string q = testkit::shell_quote(m_->ipb);
    // `nw=1` leaves out the wrapper lines around each section. Video and sound are asked for
    // separately, because both have a `bit_rate` and would overwrite each other in one map.
    auto v = probe("-select_streams v -show_entries stream=width,height,r_frame_rate,sample_aspect_ratio,bit_rate "
                   "-of default=nw=1 " + q);
    auto a = probe("-select_streams a -show_entries stream=sample_rate,channel_layout,channels,bit_rate "
                   "-of default=nw=1 " + q);
    ASSERT_FALSE(v.empty() || a.empty()) << "ffprobe could not read " << m_->ipb;
    std::map<std::string, int> types;
    // One line comes for each picture, and only its first character is counted, so anything
    // ffprobe adds after the type does not matter.
    for (const auto& line : lines_of(testkit::run_ffprobe("-select_streams v -show_entries frame=pict_type -of csv=p=0 " + q)))
        if (!line.empty()) ++types[line.substr(0, 1)];

    const Outcome r = movie({"info", text(m_->ipb)});
    ASSERT_TRUE(r.ok) << r.error;
    const auto lines = lines_of(r.out);
    // Three lines more than a movie without sound gives; the sound's lines begin at index 3.
    ASSERT_EQ(lines.size(), 7u) << r.out;
    EXPECT_TRUE(lines[0].starts_with("video: " + v["width"] + "\u00d7" + v["height"] + ", 29.970 fps (" +
                                     v["r_frame_rate"] + "), aspect code "))
        << lines[0];
    const auto sar_at = lines[0].find("(SAR ") + 5;
    const double sar = std::stod(lines[0].substr(sar_at));
    const auto colon = v["sample_aspect_ratio"].find(':');
    // ffprobe gives the ratio as two whole numbers around a colon and ours is a rounded decimal,
    // hence the tolerance.
    EXPECT_NEAR(sar, std::stod(v["sample_aspect_ratio"].substr(0, colon)) / std::stod(v["sample_aspect_ratio"].substr(colon + 1)),
                1e-3);
    EXPECT_NE(lines[0].find(", " + std::to_string(std::stoull(v["bit_rate"]) / 1000) + " kbit/s,"), std::string::npos)
        << lines[0];
    EXPECT_TRUE(lines[1].starts_with(fmt::format("  {} frames (I {} P {} B {} D 0), ", types["I"] + types["P"] + types["B"],
                                                 types["I"], types["P"], types["B"])))
        << lines[1];
    EXPECT_GT(types["B"], 0);
    EXPECT_NE(lines[1].find(", 0 errors; first PTS Some("), std::string::npos) << lines[1];
    const std::string mode = a["channel_layout"] == "stereo" ? "Stereo" : a["channel_layout"];
    EXPECT_EQ(lines[3], fmt::format("audio: Layer II {} Hz, {}, {} kbit/s, {} channels", a["sample_rate"], mode,
                                    std::stoull(a["bit_rate"]) / 1000, a["channels"]));
    // A Layer II frame holds 1152 samples per channel: 20 × 1152 = 23040, and 23040 / 44100 =
    // 0.522 s. That is a little more than the half second asked for, as sound is coded in whole
    // frames.
    EXPECT_TRUE(lines[4].starts_with("  20 frames, 23040 samples per channel = 0.522 s, 0 errors; first PTS Some("))
        << lines[4];

    const Outcome adx = movie({"info", text(m_->adx)});
    ASSERT_TRUE(adx.ok) << adx.error;
    const auto adx_lines = lines_of(adx.out);
    ASSERT_EQ(adx_lines.size(), 7u) << adx.out;
    // The sound was resampled to 48000 Hz before coding, so 0.3 s are 14400 samples per channel
    // and not the 13230 of the 44100 Hz source.
    EXPECT_EQ(adx_lines[3], "audio: ADX 48000 Hz, 2 channels, 14400 samples");
    EXPECT_TRUE(adx_lines[4].starts_with("  15 frames, 14400 samples per channel = 0.300 s, 0 errors; first PTS "))
        << adx_lines[4];
}

TEST_F(MovieFfmpeg, CompareWithItsOwnDumpAndWithFfmpegs) {
    const testkit::TempDir dir;
    const std::string file = text(m_->ipb), own = text(dir / "own.yuv"), own_audio = text(dir / "own.f32");
    const Outcome d = movie({"decode", file, "--yuv", own, "--audio", own_audio});
    ASSERT_TRUE(d.ok) << d.error;
    // The sound dump counts values and not samples per channel: 23040 × 2 channels = 46080, each
    // of 4 bytes. A picture is 768 bytes of Y and 2 × 192 of chroma, 1152 in all.
    EXPECT_EQ(d.out, "15 frames \u2192 " + own + "\n46080 samples \u2192 " + own_audio + "\n");
    EXPECT_EQ(fs::file_size(own), 15u * (32 * 24 + 2 * 16 * 12));
    EXPECT_EQ(fs::file_size(own_audio), 46080u * 4);

    // Against its own dump no frame is inexact, so the overall mean and minimum stay infinite. The
    // means by type count an exact frame as 99 instead, which keeps them finite.
    const Outcome same = movie({"compare", file, "--ref-yuv", own});
    ASSERT_TRUE(same.ok) << same.error;
    EXPECT_EQ(same.out,
              "video: 15 frames compared; 15 bit-exact; PSNR (all planes) mean of the inexact inf dB, min inf dB (frame 0)\n"
              "  I: 3 frames, mean 99.00 dB (exact frames counted as 99), min inf dB\n"
              "  P: 3 frames, mean 99.00 dB (exact frames counted as 99), min inf dB\n"
              "  B: 9 frames, mean 99.00 dB (exact frames counted as 99), min inf dB\n");

    // ffmpeg's IDCT may round differently: close, not bit-exact.
    const std::string csv = text(dir / "c.csv");
    const Outcome theirs =
        movie({"compare", file, "--ref-yuv", text(m_->ipb_yuv), "--ref-audio", text(m_->ipb_f32), "--csv", csv});
    ASSERT_TRUE(theirs.ok) << theirs.error;
    // The vector from `read_file` is a temporary that lives until the end of this statement, long
    // enough for the string to copy its bytes.
    const auto rows = lines_of(std::string(reinterpret_cast<const char*>(testkit::read_file(csv).data()),
                                           fs::file_size(csv)));
    ASSERT_EQ(rows.size(), 16u);
    EXPECT_EQ(rows[0], "frame,type,psnr_y,psnr_cb,psnr_cr,psnr_all,max_abs_y,identical_y");
    for (std::size_t k = 1; k < rows.size(); ++k) {
        std::vector<std::string> cells;
        std::istringstream row(rows[k]);
        for (std::string cell; std::getline(row, cell, ',');) cells.push_back(cell);
        ASSERT_EQ(cells.size(), 8u) << rows[k];
        EXPECT_EQ(cells[0], std::to_string(k - 1));
        // Column 5 is the PSNR over all planes. More than 45 dB means a mean squared error of
        // about 2 at most, since 65025 / 10^4.5 is roughly 2.06.
        EXPECT_TRUE(cells[5] == "inf" || std::stod(cells[5]) > 45.0) << rows[k];
    }
    const auto out = lines_of(theirs.out);
    ASSERT_EQ(out.size(), 7u) << theirs.out;
    const auto snr_at = out[6].find("SNR ") + 4;
    EXPECT_GT(std::stod(out[6].substr(snr_at)), 60.0) << out[6];
    EXPECT_TRUE(out[6].starts_with("audio: 46080 vs 46080 samples; SNR ")) << out[6];

    // One grey level off on every Y byte, chroma exact.
    Bytes shifted = testkit::read_file(own);
    // Y takes the first 768 of each frame's 1152 bytes. Adding 1 to 255 would wrap to 0, a
    // difference of 255, so those bytes go down by one instead and each difference is exactly 1.
    for (std::size_t k = 0; k < 15; ++k)
        for (std::size_t i = 0; i < 32 * 24; ++i) {
            auto& y = shifted[k * 1152 + i];
            y = y == 255 ? 254 : static_cast<std::uint8_t>(y + 1);
        }
    testkit::write_file(dir / "shifted.yuv", shifted);
    ASSERT_TRUE(movie({"compare", file, "--ref-yuv", text(dir / "shifted.yuv"), "--csv", csv, "--frames", "1"}).ok);
    const auto one = lines_of(std::string(reinterpret_cast<const char*>(testkit::read_file(csv).data()),
                                          fs::file_size(csv)));
    // The header and one row: the CSV file of 16 lines from the comparison before has been
    // replaced, not added to.
    ASSERT_EQ(one.size(), 2u);
    // A squared error of 1 throughout Y gives 48.131 dB. Over all planes the mean is 768 / 1152 =
    // 2/3, so the result is 10 · log10(65025 × 1.5) = 49.892. The last two columns are the largest
    // Y difference, 1, and the share of identical Y bytes, 0.
    EXPECT_EQ(one[1], "0,I,48.131,inf,inf,49.892,1,0.00000");

    // A short sound reference: 7 bytes are one value; only that much is compared.
    testkit::write_file(dir / "seven.f32", Bytes(7, 0));
    const Outcome seven = movie({"compare", file, "--ref-yuv", own, "--ref-audio", text(dir / "seven.f32")});
    ASSERT_TRUE(seven.ok) << seven.error;
    EXPECT_NE(seven.out.find("audio: 46080 vs 1 samples; "), std::string::npos) << seven.out;
}

TEST_F(MovieFfmpeg, ReferenceReadErrorIsNotAShortReference) {
    const testkit::TempDir dir;
    struct Case {
        std::string reference;
        std::string error;
    };
    const Case cases[] = {
        // A folder is refused when it is opened.
        {text(dir.path()), "Is a directory (os error 21)"},
        // The process's own memory opens as a regular file, and its first page fails to read:
        // a failed read, not the end of a short reference.
        {"/proc/self/mem", "Input/output error (os error 5)"},
    };
    for (const auto& c : cases) {
        const Outcome r = movie({"compare", text(m_->ipb), "--ref-yuv", c.reference});
        EXPECT_FALSE(r.ok) << c.reference;
        // Nothing may be printed here, above all no line saying that the reference ended after 0
        // frames, which would present the failed read as an empty file.
        EXPECT_EQ(r.out, "") << c.reference;
        EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
    }
}

// --frames 0 leaves out the pictures only: the sound is compared, and the command passes on it.
TEST_F(MovieFfmpeg, FramesZeroComparesTheSoundAlone) {
    const testkit::TempDir dir;
    const std::string file = text(m_->ipb), own = text(dir / "own.yuv"), own_audio = text(dir / "own.f32");
    ASSERT_TRUE(movie({"decode", file, "--yuv", own, "--audio", own_audio}).ok);
    testkit::write_file(dir / "empty.yuv", Bytes{});
    const std::string none = "video: 0 frames compared; 0 bit-exact; PSNR (all planes) mean of the inexact inf dB, "
                             "min inf dB (frame 0)\n";
    const std::string sound = "audio: worst frame SNR ";
    struct Case {
        std::vector<std::string> words;
        int status;
        std::string out;  // the start of it
        std::string err;
    };
    // --ref-yuv is given even where no picture is compared, since compare requires it. With
    // --frames 0 an empty reference does not matter, because no frame is asked of it; without the
    // limit the same file fails the command before the sound is reached.
    const Case cases[] = {
        {{"--ref-yuv", own, "--ref-audio", own_audio, "--frames", "0"}, 0, none + sound, ""},
        {{"--ref-yuv", text(dir / "empty.yuv"), "--ref-audio", own_audio, "--frames", "0"}, 0, none + sound, ""},
        {{"--ref-yuv", own, "--frames", "0"}, 1, none,
         "Error: nothing was compared: --frames 0 leaves the pictures out and no --ref-audio is given\n"},
        // Pictures asked for and none compared: the reference is named, and the sound waits.
        {{"--ref-yuv", text(dir / "empty.yuv"), "--ref-audio", own_audio}, 1, "reference ended after 0 frames\n" + none,
         "Error: nothing was compared: " + text(dir / "empty.yuv") + " holds no whole frame\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"movie", "compare", file};
        args.insert(args.end(), c.words.begin(), c.words.end());
        // Run as the program itself, because the exit status is part of the check, and the error
        // appears on stderr with `Error: ` in front.
        const auto r = testkit::run_program(VANTREL_TOOLS_EXE, args);
        EXPECT_EQ(r.status, c.status) << c.words[1] << r.err;
        EXPECT_TRUE(r.out.starts_with(c.out)) << r.out;
        if (c.status == 0) {
            EXPECT_NE(r.out.find("\naudio: 46080 vs 46080 samples; "), std::string::npos) << r.out;
        }
        EXPECT_EQ(r.err, c.err) << c.words[1];
    }
}

TEST_F(MovieFfmpeg, SilenceSkipsEveryBlock) {
    const testkit::TempDir dir;
    const std::string file = text(m_->silent), yuv = text(dir / "v.yuv"), f32 = text(dir / "a.f32");
    ASSERT_TRUE(movie({"decode", file, "--yuv", yuv, "--audio", f32}).ok);
    const Outcome r = movie({"compare", file, "--ref-yuv", yuv, "--ref-audio", f32});
    ASSERT_TRUE(r.ok) << r.error;
    const auto lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 3u);
    // Counted from the end, so the picture lines before it do not matter. Silence compared with
    // itself leaves the worst frame at infinity, with no frame below the 60 dB mark.
    EXPECT_EQ(lines[lines.size() - 3], "audio: worst frame SNR inf dB (frame 0), 0 frames under 60 dB");
    EXPECT_EQ(lines[lines.size() - 2], "audio: 100.000 % of the 16-bit samples identical");
}

TEST_F(MovieFfmpeg, PicturesAsPng) {
    const testkit::TempDir dir;
    const std::string file = text(m_->ipb), own = text(dir / "own.yuv");
    ASSERT_TRUE(movie({"decode", file, "--yuv", own}).ok);
    // EXPECT and not ASSERT, since a fatal assertion returns without a value and this lambda has
    // to return an image. After a failure it returns an empty one, which the size checks that
    // follow reject.
    const auto image = [](const fs::path& p) {
        auto img = decode_png(testkit::read_file(p), 4096);
        EXPECT_TRUE(img) << p;
        return img ? *img : image::RgbaImage{};
    };

    const fs::path out = dir / "p";
    // Frame 5 is asked for twice and before frame 2, but each picture is written once, in the
    // order of the stream.
    const Outcome r = movie({"png", file, "--out", text(out), "--at", "5,2,5", "--ref-yuv", own});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out, text(out / "frame_0002.png") + "\n" + text(out / "frame_0005.png") + "\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 2);
    const auto with_ref = image(out / "frame_0005.png");
    // Without --scale the factor is 2: three panels of 32 × 2 and two gaps of 4 × 2 make 208
    // pixels. The panels start at x = 0, 72 and 144.
    ASSERT_EQ(with_ref.width, 3u * 64 + 2 * 8);
    ASSERT_EQ(with_ref.height, 48u);
    const auto pixel = [&](const image::RgbaImage& img, std::uint32_t x, std::uint32_t y) {
        // Four bytes a pixel and no padding between rows: in an image 208 wide, the pixel (66, 10)
        // starts at byte 4 × (10 × 208 + 66) = 8584.
        const std::uint8_t* p = img.pixels.data() + 4 * (y * img.width + x);
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    for (std::uint32_t y = 0; y < 48; ++y)
        for (std::uint32_t x = 0; x < 64; ++x) {
            // The reference is our own decoding: the same picture, and a black difference.
            EXPECT_EQ(pixel(with_ref, x, y), pixel(with_ref, 72 + x, y));
            ASSERT_EQ(pixel(with_ref, 144 + x, y), (std::array<int, 4>{0, 0, 0, 255})) << x << "," << y;
        }
    EXPECT_EQ(pixel(with_ref, 66, 10), (std::array<int, 4>{0, 0, 0, 255}));  // the gap stays black

    // A Y difference of 32 saturates red; chroma unchanged.
    Bytes far = testkit::read_file(own);
    // Values below 128 go up and the others go down, so 127 becomes 159 and 128 becomes 96: no
    // byte wraps, and each difference is 32. Multiplied by 8 that is 256, just over what a colour
    // channel holds.
    for (std::size_t k = 0; k < 15; ++k)
        for (std::size_t i = 0; i < 32 * 24; ++i) {
            auto& y = far[k * 1152 + i];
            y = static_cast<std::uint8_t>(y < 128 ? y + 32 : y - 32);
        }
    testkit::write_file(dir / "far.yuv", far);
    const fs::path out2 = dir / "q";
    ASSERT_TRUE(movie({"png", file, "--out", text(out2), "--at", "0", "--ref-yuv", text(dir / "far.yuv"), "--scale", "0"}).ok);
    const auto red = image(out2 / "frame_0000.png");
    // At factor 1 the panels are 32 wide and the gaps 4, so the difference panel starts at 2 × (32
    // + 4) = 72.
    ASSERT_EQ(red.width, 3u * 32 + 2 * 4);
    for (std::uint32_t y = 0; y < 24; ++y)
        for (std::uint32_t x = 0; x < 32; ++x)
            ASSERT_EQ(pixel(red, 72 + x, y), (std::array<int, 4>{255, 0, 0, 255})) << x << "," << y;

    // Without a reference: one panel, scale 0 counted as 1.
    ASSERT_TRUE(movie({"png", file, "--out", text(out2), "--at", "14", "--scale", "0"}).ok);
    const auto plain = image(out2 / "frame_0014.png");
    EXPECT_EQ(plain.width, 32u);
    EXPECT_EQ(plain.height, 24u);
    // Frames count from 0, so 14 is the last of the 15 and 15 is the first one refused.
    EXPECT_EQ(movie({"png", file, "--out", text(out2), "--at", "15"}).error, "the stream has only 15 frames");

    int status = -1;
    // Covers three-panel pictures at factors 2 and 1 as well as the single panel, so the PNG files
    // are judged by a second reader besides our own.
    const std::string check = testkit::run_command(
        "pngcheck " + testkit::shell_quote(out / "frame_0002.png") + " " + testkit::shell_quote(out / "frame_0005.png") +
            " " + testkit::shell_quote(out2 / "frame_0000.png") + " " + testkit::shell_quote(out2 / "frame_0014.png") + " 2>&1",
        &status);
    EXPECT_EQ(status, 0) << check;
}

}  // namespace
}  // namespace vantrel::tools::movie
