#pragma once
// The intro movie inside the game window. A reader thread finds, reads and opens the file; the
// player then lives on the main thread: polled once per tick, advanced once per presented
// frame. The audio goes to the mixer's external stream, whose clock picks the pictures; a
// least-squares fit of the present times keeps that choice on the display's refresh grid.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vantrel/audio/external_stream.hpp"
#include "vantrel/base/error.hpp"
#include "vantrel/mpeg/movie.hpp"

namespace vantrel::movie {

// The pel aspect ratio r of a sequence header code (1.0 for 0 and codes above 14).
double pel_aspect_ratio(std::uint8_t code);
// Seconds per picture of a picture-rate code (1 s for codes outside 1..8).
double picture_period(std::uint8_t code);

// Finds komachi.dat in `folder` (its exact name first, then without regard to ASCII case),
// reads and opens it. Read and open errors carry the file's path.
std::expected<mpeg::Movie, Error> prepare_komachi_movie(const std::filesystem::path& folder);

// The thread that prepares the movie. Its job's result comes back through the join; a job that
// throws gives "the movie reader panicked" there and nothing else.
class MovieReader {
public:
    using Job = std::function<std::expected<mpeg::Movie, Error>()>;
    static MovieReader start(const std::filesystem::path& folder);
    static MovieReader start_job(Job job);

    MovieReader(MovieReader&&) noexcept;
    MovieReader& operator=(MovieReader&&) = delete;
    MovieReader(const MovieReader&) = delete;
    ~MovieReader();  // joins a thread not yet joined

    std::expected<mpeg::Movie, Error> join();

private:
    struct Outcome {
        std::optional<std::expected<mpeg::Movie, Error>> result;
        bool panicked = false;
    };
    MovieReader() = default;
    std::unique_ptr<Outcome> outcome_;
    std::thread thread_;
};

struct PresentFit {
    bool active = false;
    double origin = 0, last_k = 0, n = 0, sum_k = 0, sum_kk = 0, sum_d = 0, sum_kd = 0;
};

class MoviePlayer {
public:
    static std::expected<MoviePlayer, Error> join_reader(MovieReader reader);
    static std::expected<MoviePlayer, Error> open(mpeg::Movie movie);
    static std::expected<MoviePlayer, Error> open_komachi(const std::filesystem::path& folder);

    MoviePlayer(MoviePlayer&&) noexcept = default;
    MoviePlayer& operator=(MoviePlayer&&) noexcept = default;
    ~MoviePlayer();  // flushes and closes the trace

    // (stereo, sample rate), none without audio or once it has ended.
    std::optional<std::pair<bool, std::uint32_t>> audio_format() const;
    void attach_stream(std::shared_ptr<audio::ExternalStream> stream);
    // Whether the clock is an audio stream's (else the tick clock `silent_clock`).
    bool has_stream() const { return stream_ != nullptr; }
    // Tops the stream up to half a second of queued frames.
    void pump_audio();
    // Once per tick; before the first advance, also decodes up to the clock.
    bool poll();
    // Once per presented frame; the time of the present is the steady clock's now.
    bool advance();
    // The same at `now`, seconds since the player was opened.
    bool advance_at(double now);
    bool decode_until(double target);
    bool finished() const;
    std::string status_text() const;
    void trace_clock(std::uint8_t upload, std::chrono::nanoseconds duration);

    // The movie's clock at `now` (seconds since open): the stream's position, or the silent
    // clock without a stream.
    double clock_at(double now) const;
    double seconds_since_start() const;

    std::optional<mpeg::DecodedPicture> pending;
    std::optional<mpeg::MovieAudio> audio;
    std::vector<std::uint8_t> frame;  // RGBA8 of the last picture converted
    std::uint64_t width = 0, height = 0;
    double pixel_aspect = 1;
    double period = 1;
    double audio_offset = 0;
    double silent_clock = 0;  // advanced by the caller while there is no stream
    std::uint64_t shown_count = 0;
    std::optional<std::uint64_t> shown;  // cleared by the caller when it uploads the frame
    double clock_max = 0;
    bool new_frame = false;
    bool started = false;
    bool video_ended = false;
    PresentFit fit;
    std::uint64_t conversions = 0;  // pictures converted to RGBA so far

private:
    struct TraceCloser {
        void operator()(std::FILE* f) const;
    };
    MoviePlayer(mpeg::Movie movie);
    void decode_next();
    void start_fit(double now);

    mpeg::VideoDecoder video_;
    // The buffer outlives the file, whose close flushes through it.
    std::unique_ptr<char[]> trace_buffer_;
    std::unique_ptr<std::FILE, TraceCloser> trace_;
    std::chrono::steady_clock::time_point start_;
    std::shared_ptr<audio::ExternalStream> stream_;
};

}  // namespace vantrel::movie
