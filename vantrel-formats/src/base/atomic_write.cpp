#include "vantrel/base/atomic_write.hpp"

#include <algorithm>
#include <system_error>

#include "vantrel/base/files.hpp"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace vantrel {

namespace {

#ifdef _WIN32
std::error_code last_error() {
    return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
}

// Written and flushed through the handle, so that the rename never publishes a file whose
// bytes are still only in the cache.
std::error_code write_and_flush(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    std::error_code ec;
    std::size_t done = 0;
    while (!ec && done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(h, bytes.data() + done, chunk, &written, nullptr)) ec = last_error();
        done += written;
    }
    if (!ec && !::FlushFileBuffers(h)) ec = last_error();
    if (!::CloseHandle(h) && !ec) ec = last_error();
    return ec;
}

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return last_error();
    return {};
}
#else
std::error_code errno_code() { return std::error_code(errno, std::generic_category()); }

std::error_code write_and_flush(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return errno_code();
    std::error_code ec;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ec = errno_code();
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // Without this a crash soon after the rename can leave an empty file under the target's
    // name: the rename may reach the disk before the data does.
    if (!ec && ::fsync(fd) != 0) ec = errno_code();
    if (::close(fd) != 0 && !ec) ec = errno_code();
    return ec;
}

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return errno_code();
    return {};
}
#endif

}  // namespace

std::filesystem::path temporary_path(const std::filesystem::path& target) {
    std::filesystem::path tmp = target;
    tmp += ".tmp";
    return tmp;
}

std::expected<void, Error> write_atomically(const std::filesystem::path& target,
                                            std::span<const std::uint8_t> bytes) {
    if (target.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(target.parent_path(), ec);
        if (ec) return std::unexpected(system_error(ec).context(path_text(target.parent_path())));
    }
    const std::filesystem::path tmp = temporary_path(target);
    if (auto ec = write_and_flush(tmp, bytes))
        return std::unexpected(system_error(ec).context(path_text(tmp)));
    if (auto ec = replace_file(tmp, target))
        return std::unexpected(system_error(ec).context(path_text(target)));
    return {};
}

}  // namespace vantrel
