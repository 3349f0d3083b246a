/*
 * Plays an MPEG movie against a clock. A MovieReader loads and opens the file on its own thread;
 * MoviePlayer takes the result, keeps one picture decoded ahead in pending and tops up an external
 * audio stream. Once a stream is attached its playing position is the clock; until then
 * silent_clock is used, which this code only reads. Before the first advance, poll shows the
 * pictures that fall due; afterwards advance does, smoothing the clock with a line fitted through
 * its call times. Both end in decode_until, which drops late pictures and converts just the one to
 * be shown.
 */
#include "vantrel/play/movie/movie_player.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "vantrel/base/files.hpp"

namespace vantrel::movie {

namespace {
// Indexed by the stream's code minus one, so code 4 reads 0.7615.
constexpr std::array<double, 14> kPelAspect = {1.0,    0.6735, 0.7031, 0.7615, 0.8055, 0.8437, 0.8935,
                                               0.9157, 0.9815, 1.0255, 1.0695, 1.0950, 1.1575, 1.2015};

void print_error(const char* side, const FormatError& e) {
    const std::string line = fmt::format("movie: {}: {}\n", side, to_string(e));
    std::fputs(line.c_str(), stderr);
}
}  // namespace

// Codes outside 1 to 14 count as square pixels. The result is never zero, which open relies on
// when it divides by it.
double pel_aspect_ratio(std::uint8_t code) {
    return code >= 1 && code <= 14 ? kPelAspect[code - 1] : 1.0;
}

// Seconds per picture for an MPEG picture rate code: code 3 gives 0.04. An unknown code gives one
// second, so the period stays positive for the division in decode_until.
double picture_period(std::uint8_t code) {
    switch (code) {
        case 1: return 1001.0 / 24000.0;
        case 2: return 1.0 / 24.0;
        case 3: return 1.0 / 25.0;
        case 4: return 1001.0 / 30000.0;
        case 5: return 1.0 / 30.0;
        case 6: return 1.0 / 50.0;
        case 7: return 1001.0 / 60000.0;
        case 8: return 1.0 / 60.0;
        default: return 1.0;
    }
}

// Tries the lower-case name first, then scans the folder for the name in any ASCII case, which
// matters on file systems that tell case apart. A listing error ends the scan and is reported as
// the file not being found.
std::expected<mpeg::Movie, Error> prepare_komachi_movie(const std::filesystem::path& folder) {
    std::optional<std::filesystem::path> path;
    std::error_code ec;
    if (std::filesystem::is_regular_file(folder / "komachi.dat", ec)) {
        path = folder / "komachi.dat";
    } else {
        // Opening the iterator resets ec, so an error left by the lookup above does not stop the
        // loop.
        std::filesystem::directory_iterator it(folder, ec);
        for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
            if (equal_ignoring_ascii_case(path_text(it->path().filename()), "komachi.dat")) {
                path = it->path();
                break;
            }
        }
    }
    if (!path) return std::unexpected(Error("Komachi.DAT not found in the data directory"));
    auto bytes = read_whole_file(*path);
    if (!bytes) return std::unexpected(std::move(bytes.error()).context(path_text(*path)));
    auto movie = mpeg::Movie::open(*bytes);
    if (!movie) return std::unexpected(Error(movie.error()).context(path_text(*path)));
    return std::move(*movie);
}

MovieReader MovieReader::start(const std::filesystem::path& folder) {
    // The folder is captured by copy, since the thread may outlive the caller's argument.
    return start_job([folder] { return prepare_komachi_movie(folder); });
}

MovieReader MovieReader::start_job(Job job) {
    MovieReader r;
    // On the heap and made before the thread starts: the thread keeps a raw pointer to it, which
    // stays good when the MovieReader is moved.
    r.outcome_ = std::make_unique<Outcome>();
    // Nothing is shared with the thread but its own outcome, read only after the join.
    r.thread_ = std::thread([outcome = r.outcome_.get(), job = std::move(job)] {
        // An exception leaving a thread's function would end the program, so it is turned into a
        // flag that join reports as an error.
        try {
            outcome->result.emplace(job());
        } catch (...) {
            outcome->result.reset();
            outcome->panicked = true;
        }
    });
    return r;
}

// Moving the thread leaves the source not joinable, so the source's destructor does not wait.
MovieReader::MovieReader(MovieReader&& other) noexcept
    : outcome_(std::move(other.outcome_)), thread_(std::move(other.thread_)) {}

// Destroying a joinable std::thread ends the program, so this waits for the job, however long it
// takes. The outcome is still alive then, as members are destroyed after this body.
MovieReader::~MovieReader() {
    if (thread_.joinable()) thread_.join();
}

// Blocks until the job ends, then hands its result over once: a second call, or a call on a
// moved-from reader, returns the error.
std::expected<mpeg::Movie, Error> MovieReader::join() {
    if (thread_.joinable()) thread_.join();
    if (!outcome_ || outcome_->panicked || !outcome_->result) return std::unexpected(Error("the movie reader panicked"));
    auto result = std::move(*outcome_->result);
    outcome_->result.reset();
    return result;
}

void MoviePlayer::TraceCloser::operator()(std::FILE* f) const { std::fclose(f); }

MoviePlayer::MoviePlayer(mpeg::Movie movie) : audio(std::move(movie.audio)), video_(std::move(movie.video)) {}

MoviePlayer::~MoviePlayer() = default;

// Blocks until the reader is done. The player's clock starts in open, after the join, so loading
// time does not count as playing time.
std::expected<MoviePlayer, Error> MoviePlayer::join_reader(MovieReader reader) {
    auto movie = reader.join();
    if (!movie) return std::unexpected(std::move(movie.error()));
    return open(std::move(*movie));
}

std::expected<MoviePlayer, Error> MoviePlayer::open_komachi(const std::filesystem::path& folder) {
    auto movie = prepare_komachi_movie(folder);
    if (!movie) return std::unexpected(std::move(movie.error()));
    return open(std::move(*movie));
}

std::expected<MoviePlayer, Error> MoviePlayer::open(mpeg::Movie movie) {
    MoviePlayer p(std::move(movie));
    // The sequence header has to be read before any picture: size, pixel shape and picture period
    // come from it.
    auto seq = p.video_.start();
    if (!seq) return std::unexpected(Error(seq.error()));
    p.width = seq->horizontal_size;
    p.height = seq->vertical_size;
    // The stored value is the inverse of the table's: code 8, 0.9157, becomes about 1.092.
    p.pixel_aspect = 1.0 / pel_aspect_ratio(seq->pel_aspect_ratio);
    p.period = picture_period(seq->picture_rate);
    p.start_ = std::chrono::steady_clock::now();
    // The trace's file, named by the environment: on Windows read and opened as UTF-16, since the
    // C runtime's narrow calls take the ANSI code page, which cannot hold every name.
#ifdef _WIN32
    const wchar_t* trace = ::_wgetenv(L"VANTREL_MOVIE_TRACE");
#else
    const char* trace = std::getenv("VANTREL_MOVIE_TRACE");
#endif
    if (trace != nullptr) {
        // A trace that cannot be made costs only the trace.
#ifdef _WIN32
        std::FILE* f = ::_wfopen(trace, L"wb");
#else
        std::FILE* f = std::fopen(trace, "wb");
#endif
        if (f != nullptr) {
            // The C library writes through this buffer until the file is closed, so it must
            // outlive the file. Being on the heap, it keeps its address when the player is
            // returned by move. setvbuf has to come before any write.
            p.trace_buffer_ = std::make_unique<char[]>(8192);
            std::setvbuf(f, p.trace_buffer_.get(), _IOFBF, 8192);
            p.trace_.reset(f);
        }
    }
    // Decodes the first picture now, because its time stamp is needed to place the sound.
    p.decode_next();
    // Time stamps count 90000 to the second: sound at 99000 and a first picture at 90000 give 0.1
    // s, which clock_at adds so that time counts from the first picture. Both are made double
    // before the subtraction, so sound that starts earlier gives a negative offset. A missing
    // stamp leaves the default.
    if (p.pending && p.pending->pts && p.audio) {
        if (const auto audio_pts = p.audio->pts_at())
            p.audio_offset = (static_cast<double>(*audio_pts) - static_cast<double>(*p.pending->pts)) / 90000.0;
    }
    return p;
}

// Replaces pending with the next good picture, or empties it and sets video_ended at the end of
// the stream. The loop ends only because the decoder moves on after each error.
void MoviePlayer::decode_next() {
    for (;;) {
        auto next = video_.next_picture();
        if (!next) {
            // The decoder has moved past the damaged data: ask again.
            print_error("video", next.error());
            continue;
        }
        video_ended = !next->has_value();
        pending = std::move(*next);
        return;
    }
}

// Stereo is taken from the ADX header if there is one, else from the first frame header; with
// neither the track counts as mono. Ask before the track runs out: pump_audio then drops audio and
// this returns nothing.
std::optional<std::pair<bool, std::uint32_t>> MoviePlayer::audio_format() const {
    if (!audio) return std::nullopt;
    const auto rate = audio->format();
    if (!rate) return std::nullopt;
    bool stereo = false;
    if (const mpeg::AdxHeader* adx = audio->adx_header())
        stereo = adx->channels >= 2;
    else if (const auto header = audio->first_header())
        stereo = header->channels() == 2;
    return std::pair{stereo, *rate};
}

// Switches the clock from silent_clock to the stream and fills its queue at once.
void MoviePlayer::attach_stream(std::shared_ptr<audio::ExternalStream> stream) {
    stream_ = std::move(stream);
    pump_audio();
}

void MoviePlayer::pump_audio() {
    if (!audio || !stream_) return;
    // The queue is kept at half a second by the stream's rate: 22050 at 44100 Hz. Playback needs
    // this called again before that runs dry.
    const double half = static_cast<double>(stream_->rate()) * 0.5;
    const auto target = static_cast<std::size_t>(std::min(half, static_cast<double>(std::numeric_limits<std::size_t>::max())));
    while (stream_->queued() < target) {
        auto block = audio->decode_next();
        if (!block) {
            // The decoder resumes at the next frame header.
            print_error("audio", block.error());
            continue;
        }
        // The end of the track. Dropping audio makes later calls return at once, while stream_
        // stays and goes on serving as the clock.
        if (!*block) {
            stream_->finish();
            audio.reset();
            return;
        }
        const auto& b = **block;
        // The channel count is capped before it is narrowed; 65537 would otherwise wrap to 1.
        stream_->push(b.samples, static_cast<std::uint16_t>(std::min<std::uint64_t>(b.channels, 0xFFFF)));
    }
}

double MoviePlayer::seconds_since_start() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

// Asks the stream for its position at the given instant, not at the time of the call, and turns it
// into movie seconds: position 96000 at 48000 Hz with an offset of 0.1 gives 2.1.
double MoviePlayer::clock_at(double now) const {
    if (!stream_) return silent_clock;
    const auto instant = start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(now));
    return stream_->position(instant) / static_cast<double>(stream_->rate()) + audio_offset;
}

// Once advance has been called this only keeps the sound fed, so the two do not compete for
// pictures. True means a new frame was made.
bool MoviePlayer::poll() {
    pump_audio();
    if (!started) return decode_until(clock_at(seconds_since_start()));
    return false;
}

// Shows the newest picture due at target. With a period of 0.04 and a target of 0.1, picture 2 is
// due: from the start, pictures 0 and 1 are recycled, 2 is converted and shown_count becomes 3.
bool MoviePlayer::decode_until(double target) {
    // The clock may step back, for instance when a stream is attached; keeping the maximum stops
    // the due picture from going back with it.
    clock_max = std::max(clock_max, target);
    if (clock_max < 0 || period <= 0) return false;
    // The small addition keeps a quotient that rounding left just under a whole number from
    // showing its picture late.
    const double due = std::floor(clock_max / period + 1e-9);
    if (!pending || due < static_cast<double>(shown_count)) return false;
    std::optional<mpeg::DecodedPicture> taken;
    while (pending && due >= static_cast<double>(shown_count)) {
        // The pictures passed over on the way are dropped unseen.
        if (taken) video_.recycle(std::move(*taken));
        taken = std::move(pending);
        // A moved-from optional still counts as holding a value, so it is emptied explicitly.
        pending.reset();
        shown = shown_count;
        ++shown_count;
        decode_next();
    }
    // The test before the loop guarantees that at least one picture was taken.
    taken->to_rgba(frame);
    ++conversions;
    video_.recycle(std::move(*taken));
    new_frame = true;
    return true;
}

// Starts the line again with this call as its only point, step 0 at time 0; that point adds
// nothing to the sums, so n alone is 1.
void MoviePlayer::start_fit(double now) {
    fit = PresentFit{.active = true, .origin = now, .last_k = 0, .n = 1};
}

bool MoviePlayer::advance() { return advance_at(seconds_since_start()); }

// Calls are expected at a steady interval but arrive with jitter. Each gets a step number k, and a
// least-squares line of time d over k estimates when it should have come; the clock is shifted by
// the difference.
bool MoviePlayer::advance_at(double now) {
    pump_audio();
    started = true;
    const double c = clock_at(now);
    if (!fit.active) {
        start_fit(now);
        return decode_until(c);
    }
    const double d = now - fit.origin;
    double target = c;
    // Zero while there is only one point, and positive once two different steps are in.
    const double det = fit.n * fit.sum_kk - fit.sum_k * fit.sum_k;
    if (fit.n >= 2 && det > 0) {
        double slope = (fit.n * fit.sum_kd - fit.sum_k * fit.sum_d) / det;
        double intercept = (fit.sum_d - fit.sum_k * slope) / fit.n;
        // The nearest step on the line so far, but at least one past the last, so two calls never
        // share a step. With a slope of 0.0167 and an intercept of 0, d 0.034 is step 2.
        const double k = std::max(std::round((d - intercept) / slope), fit.last_k + 1);
        // The call joins the fit if it is at most 4 steps on and within half a step of the line. A
        // longer gap or a changed rhythm starts a new fit and uses the plain clock this time.
        if (slope > 0 && k - fit.last_k <= 4 && std::abs(d - (intercept + slope * k)) <= 0.5 * slope) {
            fit.last_k = k;
            fit.n += 1;
            fit.sum_k += k;
            fit.sum_kk += k * k;
            fit.sum_d += d;
            fit.sum_kd += d * k;
            const double det2 = fit.n * fit.sum_kk - fit.sum_k * fit.sum_k;
            if (fit.n >= 2 && det2 > 0) {
                slope = (fit.n * fit.sum_kd - fit.sum_k * fit.sum_d) / det2;
                intercept = (fit.sum_d - fit.sum_k * slope) / fit.n;
            }
            // A call fitted to 10.000 s but made at 10.003 s asks for the clock 0.003 s earlier.
            const double fitted = fit.origin + intercept + slope * k;
            target = c + (fitted - now);
        } else {
            start_fit(now);
        }
    } else if (d > 0) {
        // The second call is step 1 whatever its delay, and so sets the first slope: d 0.016 gives
        // a slope of 0.016 and an intercept of 0.
        fit.last_k = 1;
        fit.n += 1;
        fit.sum_k += 1;
        fit.sum_kk += 1;
        fit.sum_d += d;
        fit.sum_kd += d;
    } else {
        start_fit(now);
    }
    return decode_until(target);
}

bool MoviePlayer::finished() const {
    // The last picture keeps its full time on screen: 10 pictures of 0.04 s finish at 0.4 s, not
    // when the tenth appears.
    return video_ended && !pending && clock_at(seconds_since_start()) >= static_cast<double>(shown_count) * period;
}

std::string MoviePlayer::status_text() const {
    const double now = seconds_since_start();
    return fmt::format("clock {:.3f} s after {:.3f} s, picture {}", clock_at(now), now,
                       shown ? fmt::format("Some({})", *shown) : std::string("None"));
}

// Writes one line per call: seconds since the start, the clock by frames consumed, the clock by
// position, the picture shown or -1, the upload value and the duration in milliseconds.
void MoviePlayer::trace_clock(std::uint8_t upload, std::chrono::nanoseconds duration) {
    if (!trace_) return;
    const double now = seconds_since_start();
    const double consumed =
        stream_ ? static_cast<double>(stream_->frames_consumed()) / static_cast<double>(stream_->rate()) + audio_offset
                : silent_clock;
    const std::string line =
        fmt::format("{:.6f} {:.6f} {:.6f} {} {} {:.3f}\n", now, consumed, clock_at(now),
                    shown ? static_cast<std::int64_t>(*shown) : std::int64_t{-1}, upload,
                    std::chrono::duration<double, std::milli>(duration).count());
    // A failed write costs only the trace.
    std::fputs(line.c_str(), trace_.get());
}

}  // namespace vantrel::movie
