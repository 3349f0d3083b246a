#include "movie/raw_file.hpp"

#include <cerrno>
#include <system_error>

#include "vantrel/base/files.hpp"

namespace vantrel::tools::movie {

namespace {
constexpr std::size_t kBufferSize = 8192;

Error errno_error() {
    // A failure that set no errno still reads as a failure, not as success.
    return system_error(std::error_code(errno != 0 ? errno : EIO, std::generic_category()));
}

std::FILE* open_file(const std::filesystem::path& path, bool write) {
#ifdef _WIN32
    return ::_wfopen(path.c_str(), write ? L"wb" : L"rb");
#else
    return std::fopen(path.c_str(), write ? "wb" : "rb");
#endif
}
}  // namespace

RawFile::RawFile(std::FILE* f) : buffer_(new char[kBufferSize]), file_(f) {
    std::setvbuf(file_.get(), buffer_.get(), _IOFBF, kBufferSize);
}

std::expected<RawFile, Error> RawFile::open_for_reading(const std::filesystem::path& path) {
    errno = 0;
    std::FILE* f = open_file(path, false);
    if (f == nullptr) return std::unexpected(errno_error());
    return RawFile(f);
}

std::expected<RawFile, Error> RawFile::create(const std::filesystem::path& path) {
    errno = 0;
    std::FILE* f = open_file(path, true);
    if (f == nullptr) return std::unexpected(errno_error());
    return RawFile(f);
}

std::expected<bool, Error> RawFile::read_exactly(std::span<std::uint8_t> into) {
    if (into.empty()) return true;
    errno = 0;
    const std::size_t n = std::fread(into.data(), 1, into.size(), file_.get());
    if (n == into.size()) return true;
    if (std::ferror(file_.get())) return std::unexpected(errno_error());
    return false;
}

std::expected<void, Error> RawFile::write(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return {};
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size())
        return std::unexpected(errno_error());
    return {};
}

std::expected<void, Error> RawFile::write(std::string_view text) {
    return write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::expected<void, Error> RawFile::close() {
    errno = 0;
    const int rc = std::fclose(file_.release());
    if (rc != 0) return std::unexpected(errno_error());
    return {};
}

}  // namespace vantrel::tools::movie
