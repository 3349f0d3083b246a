// Positional reads of an image file: pread on POSIX systems, overlapped offsets on Windows.
// Nothing here uses the file position, so one handle serves every copy of a DiscFile.
#include "vantrel/disc/disc_image.hpp"

#include <limits>
#include <system_error>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vantrel::disc {

#ifdef _WIN32

// Owns the system handle. Copies of a DiscFile share one Handle through the shared_ptr, and it
// closes when the last goes; it cannot be copied itself, or the handle would be closed twice.
struct DiscFile::Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    std::uint64_t size = 0;
    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

namespace {
// Must be called before any other system call can replace the thread's last error.
std::string last_error_text() {
    return std::system_category().message(static_cast<int>(GetLastError()));
}
}  // namespace

std::expected<DiscFile, Error> DiscFile::open(const std::filesystem::path& path) {
    auto handle = std::make_shared<Handle>();
    // Sharing for write lets the file open even while another process has it open for writing.
    handle->h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle->h == INVALID_HANDLE_VALUE) return std::unexpected(Error(last_error_text()));
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle->h, &size)) return std::unexpected(Error(last_error_text()));
    handle->size = static_cast<std::uint64_t>(size.QuadPart);
    return DiscFile(std::move(handle));
}

// May return fewer bytes than asked, and 0 at the end of the file; read_exact_at loops over it for
// that reason.
std::expected<std::size_t, std::string> DiscFile::read_some_at(std::uint64_t offset,
                                                                std::span<std::uint8_t> out) const {
    // ReadFile takes a 32-bit length, so one call is capped at 1 GiB.
    const DWORD want = out.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(out.size());
    OVERLAPPED ov{};
    // The 64-bit offset goes in as two halves: 0x100000010 becomes Offset 0x10 and OffsetHigh 1.
    ov.Offset = static_cast<DWORD>(offset);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(handle_->h, out.data(), want, &got, &ov)) {
        // Reading past the end is an error code here; returning 0 gives callers the same answer as
        // pread.
        if (GetLastError() == ERROR_HANDLE_EOF) return 0;
        return std::unexpected(last_error_text());
    }
    return static_cast<std::size_t>(got);
}

#else

// The POSIX counterpart: -1 marks a descriptor that was never opened, so a failed open closes
// nothing.
struct DiscFile::Handle {
    int fd = -1;
    std::uint64_t size = 0;
    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (fd >= 0) ::close(fd);
    }
};

std::expected<DiscFile, Error> DiscFile::open(const std::filesystem::path& path) {
    auto handle = std::make_shared<Handle>();
    handle->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle->fd < 0) return std::unexpected(Error(std::generic_category().message(errno)));
    struct stat st {};
    if (::fstat(handle->fd, &st) != 0)
        return std::unexpected(Error(std::generic_category().message(errno)));
    // Taken once at opening, so size() does not follow a file that changes later.
    handle->size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return DiscFile(std::move(handle));
}

std::expected<std::size_t, std::string> DiscFile::read_some_at(std::uint64_t offset,
                                                                std::span<std::uint8_t> out) const {
    // An offset that off_t cannot hold would turn negative in the cast below; no file reaches that
    // far, so it counts as the end.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return 0;
    const std::size_t want =
        out.size() > 0x40000000u ? std::size_t{0x40000000u} : out.size();
    // Repeats only when a signal interrupted the call before any data was read.
    for (;;) {
        const ssize_t got = ::pread(handle_->fd, out.data(), want, static_cast<off_t>(offset));
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return std::unexpected(std::generic_category().message(errno));
    }
}

#endif

std::uint64_t DiscFile::size() const { return handle_->size; }

}  // namespace vantrel::disc
