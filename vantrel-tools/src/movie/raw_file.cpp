/*
 * Wraps a C stream for reading in sequence, or for writing a file that gets its real name at the
 * very end. A created file goes through `create`, any number of writes and `close`; if the object
 * dies before `close`, the destructor deletes the temporary instead. An empty `temporary_` is what
 * marks a reader. `errno` is cleared before the calls whose failure is reported, so that
 * errno_error does not tell an older cause. `close` gives up the stream, so no read or write may
 * follow it.
 */
#include "movie/raw_file.hpp"

#include <cerrno>
#include <system_error>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include "vantrel/base/atomic_write.hpp"
#include "vantrel/base/files.hpp"
#include "data/output_file.hpp"

namespace vantrel::tools::movie {

namespace {
constexpr std::size_t kBufferSize = 8192;

Error errno_error() {
    // A failure that set no errno still reads as a failure, not as success.
    return system_error(std::error_code(errno != 0 ? errno : EIO, std::generic_category()));
}

// Replaces an existing target, as the atomic write does.
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef _WIN32
    // Without REPLACE_EXISTING the move fails when the target exists; WRITE_THROUGH makes it
    // return after the move has reached the disk.
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
    return {};
#else
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    return ec;
#endif
}

// Binary mode matters on Windows, where text mode would write a 0x0A byte as 0x0D 0x0A and damage
// a dump.
std::FILE* open_file(const std::filesystem::path& path, bool write) {
#ifdef _WIN32
    return ::_wfopen(path.c_str(), write ? L"wb" : L"rb");
#else
    return std::fopen(path.c_str(), write ? "wb" : "rb");
#endif
}
}  // namespace

RawFile::RawFile(std::FILE* f, std::filesystem::path target, std::filesystem::path temporary)
    : buffer_(new char[kBufferSize]), file_(f), target_(std::move(target)), temporary_(std::move(temporary)) {
    // setvbuf has to come before any other operation on the stream. The buffer is on the heap, so
    // moving the RawFile does not change the address the stream holds.
    std::setvbuf(file_.get(), buffer_.get(), _IOFBF, kBufferSize);
}

RawFile::~RawFile() {
    // A moved-from or closed object has no stream and leaves the disk alone; a reader's stream is
    // closed by its unique_ptr.
    if (!file_ || temporary_.empty()) return;
    // Closed first, because Windows does not normally delete an open file.
    file_.reset();
    std::error_code ec;
    std::filesystem::remove(temporary_, ec);
}

std::expected<RawFile, Error> RawFile::open_for_reading(const std::filesystem::path& path) {
    // A pipe or a device would block the open or never end; a folder opens but fails to read.
    std::error_code ec;
    const auto type = std::filesystem::status(path, ec).type();
    if (!ec && type == std::filesystem::file_type::directory)
        return std::unexpected(system_error(std::make_error_code(std::errc::is_a_directory)));
    // When the status query itself fails, the open below is still tried and supplies the error.
    if (!ec && type != std::filesystem::file_type::regular) return std::unexpected(Error("not a regular file"));
    errno = 0;
    std::FILE* f = open_file(path, false);
    if (f == nullptr) return std::unexpected(errno_error());
    return RawFile(f);
}

std::expected<RawFile, Error> RawFile::create(const std::filesystem::path& path) {
    std::filesystem::path temporary = next_temporary_path(path);
    errno = 0;
    std::FILE* f = open_file(temporary, true);
    if (f == nullptr) return std::unexpected(errno_error().context("creating " + path_text(temporary)));
    return RawFile(f, path, std::move(temporary));
}

std::expected<bool, Error> RawFile::read_exactly(std::span<std::uint8_t> into) {
    if (into.empty()) return true;
    errno = 0;
    const std::size_t n = std::fread(into.data(), 1, into.size(), file_.get());
    if (n == into.size()) return true;
    // A short count alone does not tell the end from a failure. Reading 100 bytes in pieces of 60
    // gives true, then false with 40 bytes already placed in `into`.
    if (std::ferror(file_.get())) return std::unexpected(errno_error());
    return false;
}

std::expected<void, Error> RawFile::write(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return {};
    errno = 0;
    // Success may mean no more than that the bytes are in the buffer; a full disk can first show
    // in `close`.
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size())
        return std::unexpected(errno_error().context("writing " + path_text(target_)));
    return {};
}

std::expected<void, Error> RawFile::write(std::string_view text) {
    return write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::expected<void, Error> RawFile::close() {
    errno = 0;
    // The pointer is released because fclose ends the stream even when it fails, and the
    // destructor must not close it again.
    const int rc = std::fclose(file_.release());
    if (temporary_.empty()) {
        if (rc != 0) return std::unexpected(errno_error());
        return {};
    }
    std::error_code ec;
    if (rc != 0) {
        Error e = errno_error().context("writing " + path_text(target_));
        std::filesystem::remove(temporary_, ec);
        return std::unexpected(std::move(e));
    }
    // Renamed only after a clean close, when the data is complete; until then an older target
    // stays as it was.
    ec = replace_file(temporary_, target_);
    if (ec) {
        // A separate code keeps the rename's error in `ec` for the message.
        std::error_code ignored;
        std::filesystem::remove(temporary_, ignored);
        return std::unexpected(system_error(ec).context("writing " + path_text(target_)));
    }
    count_output_file();
    return {};
}

}  // namespace vantrel::tools::movie
