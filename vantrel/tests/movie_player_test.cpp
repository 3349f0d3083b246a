#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "vantrel/audio/external_stream.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/play/movie/movie_player.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/environment.hpp"
#include "vantrel/testkit/media_tools.hpp"
#include "vantrel/testkit/synth_movie.hpp"

namespace vantrel::movie {
namespace {

namespace fs = std::filesystem;
using testkit::KomachiKind;

// Each kind of movie is made once per run, in a folder of its own as komachi.dat.
const fs::path& movie_folder(KomachiKind kind) {
    static const testkit::TempDir root;
    static std::map<KomachiKind, fs::path> made;
    auto it = made.find(kind);
    if (it == made.end()) {
        const fs::path folder = root / std::to_string(static_cast<int>(kind));
        fs::create_directories(folder);
        testkit::write_komachi(folder / "komachi.dat", kind);
        it = made.emplace(kind, folder).first;
    }
    return it->second;
}

MoviePlayer open_kind(KomachiKind kind) {
    auto p = MoviePlayer::open_komachi(movie_folder(kind));
    if (!p) throw std::runtime_error(p.error().short_form());
    return std::move(*p);
}

constexpr double kPeriod = 1.0 / testkit::kKomachiRate;

TEST(MoviePlayer, PicturesAndTimeStampsAgreeWithFfprobe) {
    MoviePlayer p = open_kind(KomachiKind::Stereo);
    EXPECT_EQ(p.width, 64u);
    EXPECT_EQ(p.height, 48u);
    EXPECT_EQ(p.period, kPeriod);
    // Only pictures whose packet carries a time stamp have one.
    std::vector<std::optional<std::uint64_t>> stamps;
    while (p.pending) {
        stamps.push_back(p.pending->pts);
        ASSERT_TRUE(p.decode_until(static_cast<double>(p.shown_count) * p.period));
        EXPECT_EQ(p.frame.size(), 64u * 48u * 4u);
    }
    EXPECT_TRUE(p.video_ended);
    EXPECT_EQ(p.conversions, stamps.size());

    // One line per picture, "stamp|" or "N/A|" (other lines belong to sub-sections).
    const std::string probe = testkit::run_ffprobe("-select_streams v -show_entries frame=pts -of compact=p=0:nk=1 " +
                                                   testkit::shell_quote(movie_folder(KomachiKind::Stereo) / "komachi.dat"));
    ASSERT_FALSE(probe.empty()) << "ffprobe failed";
    std::vector<std::optional<std::uint64_t>> want;
    std::istringstream lines(probe);
    for (std::string line; std::getline(lines, line);) {
        const auto bar = line.find('|');
        if (bar == std::string::npos) continue;
        const std::string value = line.substr(0, bar);
        want.push_back(value == "N/A" ? std::nullopt : std::optional<std::uint64_t>(std::stoull(value)));
    }
    // The decoder stamps fewer pictures than ffprobe, which also carries stamps over
    // reordered pictures; every stamp both give must agree.
    ASSERT_EQ(stamps.size(), want.size());
    std::size_t compared = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (!stamps[i] || !want[i]) continue;
        ++compared;
        EXPECT_EQ(*stamps[i], *want[i]) << "picture " << i;
    }
    EXPECT_GT(compared, 10u);
    EXPECT_EQ(want.size(), static_cast<std::size_t>(testkit::kKomachiSeconds * testkit::kKomachiRate));
}

TEST(MoviePlayer, FindsTheMovieByListingOrSaysItIsMissing) {
    testkit::TempDir dir;
    fs::copy_file(movie_folder(KomachiKind::Silent) / "komachi.dat", dir / "KOMACHI.DAT");
    auto found = prepare_komachi_movie(dir.path());
    EXPECT_TRUE(found) << found.error().short_form();
    testkit::TempDir empty;
    for (const fs::path& folder : {empty.path(), empty.path() / "missing"}) {
        auto missing = prepare_komachi_movie(folder);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().short_form(), "Komachi.DAT not found in the data directory");
    }
    testkit::write_file(empty / "Komachi.dat", testkit::ascii("not a movie"));
    auto bad = prepare_komachi_movie(empty.path());
    ASSERT_FALSE(bad);
#ifdef _WIN32
    // The Windows file system ignores case itself: the file is opened by the game's spelling.
    EXPECT_EQ(bad.error().message(), path_text(empty / "komachi.dat"));
#else
    EXPECT_EQ(bad.error().message(), path_text(empty / "Komachi.dat"));
#endif
    EXPECT_EQ(bad.error().cause_count(), 1u);
}

TEST(MoviePlayer, SilentTicksShowThePictureDueAtTheClock) {
    MoviePlayer p = open_kind(KomachiKind::Silent);
    EXPECT_FALSE(p.audio_format());
    for (int tick = 0; tick < 100; ++tick) {
        p.silent_clock += 0.033;
        p.poll();
    }
    const auto due = static_cast<std::uint64_t>(std::floor(3.3 / kPeriod + 1e-9));
    EXPECT_EQ(p.shown, due);
    EXPECT_EQ(p.shown_count, due + 1);
    EXPECT_TRUE(p.new_frame);
    // After the first advance the tick no longer decodes: the presents do.
    p.advance_at(10.0);
    const auto after = p.shown_count;
    p.silent_clock += 1.0;
    p.poll();
    EXPECT_EQ(p.shown_count, after);
}

TEST(MoviePlayer, JumpsConvertOnlyTheLastDuePictureAndTheClockNeverGoesBack) {
    MoviePlayer p = open_kind(KomachiKind::Silent);
    EXPECT_TRUE(p.decode_until(0));
    EXPECT_EQ(p.shown, 0u);
    EXPECT_EQ(p.conversions, 1u);
    EXPECT_FALSE(p.decode_until(0.5 * kPeriod));  // the picture on screen is repeated
    EXPECT_TRUE(p.decode_until(10 * kPeriod));
    EXPECT_EQ(p.shown, 10u);
    EXPECT_EQ(p.shown_count, 11u);
    EXPECT_EQ(p.conversions, 2u);
    EXPECT_FALSE(p.decode_until(2 * kPeriod));
    EXPECT_EQ(p.shown, 10u);
    EXPECT_EQ(p.conversions, 2u);
    EXPECT_EQ(p.clock_max, 10 * kPeriod);
    EXPECT_FALSE(p.decode_until(-5));
    EXPECT_FALSE(p.finished());
    p.silent_clock = 1000;
    EXPECT_TRUE(p.decode_until(1000));
    EXPECT_EQ(p.conversions, 3u);
    EXPECT_TRUE(p.video_ended);
    EXPECT_TRUE(p.finished());
}

TEST(MoviePlayer, AspectAndRateTables) {
    const double aspect[16] = {1.0,    1.0,    0.6735, 0.7031, 0.7615, 0.8055, 0.8437, 0.8935,
                               0.9157, 0.9815, 1.0255, 1.0695, 1.0950, 1.1575, 1.2015, 1.0};
    const double period[16] = {1.0,          1001.0 / 24000, 1.0 / 24, 1.0 / 25, 1001.0 / 30000, 1.0 / 30,
                               1.0 / 50,     1001.0 / 60000, 1.0 / 60, 1.0,      1.0,            1.0,
                               1.0,          1.0,            1.0,      1.0};
    for (std::uint8_t code = 0; code < 16; ++code) {
        EXPECT_EQ(pel_aspect_ratio(code), aspect[code]) << int{code};
        EXPECT_EQ(picture_period(code), period[code]) << int{code};
    }
}

TEST(MoviePlayer, PresentFitFollowsTheRefreshGridAndRestartsOffIt) {
    MoviePlayer p = open_kind(KomachiKind::Silent);
    const double step = 1.0 / 60;
    const double again = 1.0 + 5 * step + 0.002;
    struct Present {
        double at;  // seconds since open
        double n, last_k, origin;
    };
    const Present presents[] = {
        {1.0, 1, 0, 1.0},                      // starts the fit
        {1.0 + step, 2, 1, 1.0},               // the second present is k = 1
        {1.0 + 2 * step, 3, 2, 1.0},           // on the line
        {1.0 + 3 * step + 0.004, 4, 3, 1.0},   // within half an interval of it
        {1.0 + 5 * step - 0.003, 5, 5, 1.0},   // a missed present: k moves by 2
        {again, 1, 0, again},                  // too soon: off the line, a new fit
        {again + step, 2, 1, again},
        {again + 2 * step, 3, 2, again},
        {again + 8 * step, 1, 0, again + 8 * step},  // more than 4 intervals on
    };
    for (const auto& pr : presents) {
        SCOPED_TRACE(pr.at);
        p.advance_at(pr.at);
        EXPECT_TRUE(p.fit.active);
        EXPECT_EQ(p.fit.n, pr.n);
        EXPECT_EQ(p.fit.last_k, pr.last_k);
        EXPECT_EQ(p.fit.origin, pr.origin);
    }
    EXPECT_TRUE(p.started);
}

TEST(MoviePlayer, PumpKeepsHalfASecondQueuedAndFinishesTheStream) {
    MoviePlayer p = open_kind(KomachiKind::Stereo);
    EXPECT_EQ(p.audio_format(), (std::pair<bool, std::uint32_t>{true, 44100}));
    EXPECT_EQ(open_kind(KomachiKind::Mono).audio_format(), (std::pair<bool, std::uint32_t>{false, 44100}));
    auto stream = std::make_shared<audio::ExternalStream>(44100);
    p.attach_stream(stream);
    const std::size_t queued = stream->queued();
    EXPECT_GE(queued, 22050u);
    EXPECT_LT(queued, 22050u + 1152u);  // one layer II frame at most beyond
    p.pump_audio();
    EXPECT_EQ(stream->queued(), queued);
    EXPECT_FALSE(stream->finished());

    // A stream that asks for more than the whole sound gets all of it, then its end.
    MoviePlayer q = open_kind(KomachiKind::Stereo);
    auto big = std::make_shared<audio::ExternalStream>(1000000);
    q.attach_stream(big);
    EXPECT_TRUE(big->finished());
    EXPECT_FALSE(q.audio);
    EXPECT_FALSE(q.audio_format());
    EXPECT_NEAR(static_cast<double>(big->queued()), 44100 * testkit::kKomachiSeconds, 2304);
}

TEST(MoviePlayer, StatusTextAndTraceLine) {
    testkit::TempDir dir;
    const fs::path trace = dir / "trace-\u00e9t\u00e9-\u8eca.txt";  // a name past any ANSI code page
    std::optional<testkit::ScopedEnv> env;
    env.emplace("VANTREL_MOVIE_TRACE", path_text(trace));
    {
        MoviePlayer p = open_kind(KomachiKind::Silent);
        env.reset();
        const std::regex none(R"(clock 0\.000 s after \d+\.\d{3} s, picture None)");
        EXPECT_TRUE(std::regex_match(p.status_text(), none)) << p.status_text();
        p.trace_clock(0, std::chrono::microseconds(1500));
        p.silent_clock = 1.5;
        p.decode_until(1.5);
        const std::regex some(R"(clock 1\.500 s after \d+\.\d{3} s, picture Some\(37\))");
        EXPECT_TRUE(std::regex_match(p.status_text(), some)) << p.status_text();
        p.trace_clock(1, std::chrono::nanoseconds(2500000));
    }
    const testkit::Bytes written = testkit::read_file(trace);
    const std::string text(written.begin(), written.end());
    const std::regex lines(R"(\d+\.\d{6} 0\.000000 0\.000000 -1 0 1\.500\n\d+\.\d{6} 1\.500000 1\.500000 37 1 2\.500\n)");
    EXPECT_TRUE(std::regex_match(text, lines)) << text;
}

TEST(MoviePlayer, DamagedAndTruncatedMoviesPlayToTheirEnd) {
    for (const KomachiKind kind : {KomachiKind::Damaged, KomachiKind::Truncated}) {
        SCOPED_TRACE(static_cast<int>(kind));
        testing::internal::CaptureStderr();
        auto opened = MoviePlayer::open_komachi(movie_folder(kind));
        if (!opened) {
            testing::internal::GetCapturedStderr();
            FAIL() << opened.error().short_form();
        }
        MoviePlayer& p = *opened;
        int ticks = 0;
        for (; ticks < 1000 && !p.finished(); ++ticks) {
            p.silent_clock += 0.033;
            p.poll();
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(p.finished());
        EXPECT_LT(ticks, 1000);
        EXPECT_GT(p.shown_count, 10u);
        if (kind == KomachiKind::Damaged) { EXPECT_NE(err.find("movie: video: "), std::string::npos) << err; }
    }
}

TEST(MoviePlayer, ReaderThreadHandsTheMovieOverOrItsPanic) {
    auto joined = MoviePlayer::join_reader(MovieReader::start(movie_folder(KomachiKind::Silent)));
    ASSERT_TRUE(joined) << joined.error().short_form();
    EXPECT_EQ(joined->width, 64u);

    auto failed = MoviePlayer::join_reader(MovieReader::start(movie_folder(KomachiKind::Silent) / "missing"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().short_form(), "Komachi.DAT not found in the data directory");

    auto panicked = MoviePlayer::join_reader(
        MovieReader::start_job([]() -> std::expected<mpeg::Movie, Error> { throw std::runtime_error("lost"); }));
    ASSERT_FALSE(panicked);
    EXPECT_EQ(panicked.error().short_form(), "the movie reader panicked");
    EXPECT_EQ(panicked.error().cause_count(), 0u);

    // A reader never joined is joined when it goes.
    { MovieReader unused = MovieReader::start(movie_folder(KomachiKind::Silent)); }
}

}  // namespace
}  // namespace vantrel::movie
