/*
 * Writes the sound log, one text line per write_line call. The log exists only if
 * VANTREL_SOUND_LOG is set and its file can be opened. Sound::flush adds entries as commands go
 * out, and write_line formats and clears them.
 */
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "vantrel/play/sound/sound.hpp"

namespace vantrel::sound {
namespace {

constexpr std::size_t kLogBuffer = 8192;

}  // namespace

MessageSink standard_error_sink() {
    return [](const std::string& text) {
        std::fputs(text.c_str(), stderr);
        std::fputc('\n', stderr);
        std::fflush(stderr);
    };
}

// Ids are in hexadecimal and values in decimal. Ticks 5 and 9 with a marked Play of id 25 give "5
// 9 qP19". An unknown kind leaves only its separator.
std::string sound_log_line(std::uint32_t drive_tick, std::uint64_t global_tick, std::span<const SoundLogEntry> entries) {
    using K = audio::SoundCommandKind;
    std::string line = fmt::format("{} {}", drive_tick, global_tick);
    for (const SoundLogEntry& e : entries) {
        line += e.sequence_flush & 1 ? " q" : " ";
        switch (static_cast<K>(e.kind)) {
        case K::Play: line += fmt::format("P{:x}", e.id); break;
        case K::Release: line += fmt::format("R{:x}", e.id); break;
        case K::StopAll: line += 'X'; break;
        case K::SetPitch: line += fmt::format("S{:x}={}", e.id, e.value); break;
        case K::SetVolume: line += fmt::format("V{:x}={}", e.id, e.value); break;
        case K::Pause: line += e.flag ? 'H' : 'U'; break;
        }
    }
    line += '\n';
    return line;
}

// setvbuf must come before any other use of the file, and the buffer must live until the file is
// closed.
SoundLog::SoundLog(std::FILE* f) : file_(f), buffer_(new char[kLogBuffer]) {
    std::setvbuf(file_, buffer_.get(), _IOFBF, kLogBuffer);
}

// Clearing the source's file pointer keeps its destructor from closing the file.
SoundLog::SoundLog(SoundLog&& o) noexcept
    : file_(std::exchange(o.file_, nullptr)), buffer_(std::move(o.buffer_)), pending_(std::move(o.pending_)) {}

SoundLog& SoundLog::operator=(SoundLog&& o) noexcept {
    if (this != &o) {
        // Closing writes out what is still buffered, so it has to happen before the old buffer is
        // replaced.
        if (file_) std::fclose(file_);
        file_ = std::exchange(o.file_, nullptr);
        buffer_ = std::move(o.buffer_);
        pending_ = std::move(o.pending_);
    }
    return *this;
}

SoundLog::~SoundLog() {
    // Runs before the members are destroyed, so the buffer is still there when fclose empties it.
    if (file_) std::fclose(file_);
}

std::expected<SoundLog, std::string> SoundLog::create(const std::filesystem::path& path) {
    // Cleared so that the message cannot come from an earlier failure.
    errno = 0;
#ifdef _WIN32
    std::FILE* f = _wfopen(path.c_str(), L"wb");
#else
    std::FILE* f = std::fopen(path.c_str(), "wb");
#endif
    if (!f) return std::unexpected(std::generic_category().message(errno));
    return SoundLog(f);
}

// A tick without commands still gets its line with the two numbers.
void SoundLog::write_line(std::uint32_t drive_tick, std::uint64_t global_tick) {
    const std::string line = sound_log_line(drive_tick, global_tick, pending_);
    std::fwrite(line.data(), 1, line.size(), file_);
    pending_.clear();
}

std::optional<SoundLog> open_sound_log(const std::optional<std::filesystem::path>& path, const MessageSink& sink) {
    if (!path) return std::nullopt;
    auto log = SoundLog::create(*path);
    if (!log) {
        // A log that cannot be opened is reported, and the game goes on without it.
        sink(fmt::format("VANTREL_SOUND_LOG: {}", log.error()));
        return std::nullopt;
    }
    return std::move(*log);
}

std::optional<SoundLog> open_sound_log(const MessageSink& sink) {
    const char* v = std::getenv("VANTREL_SOUND_LOG");
    if (!v) return std::nullopt;
    return open_sound_log(std::filesystem::path(v), sink);
}

}  // namespace vantrel::sound
