#include "vantrel/base/atomic_write.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "vantrel/base/files.hpp"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace vantrel {

namespace {

namespace fs = std::filesystem;

std::atomic<std::uint64_t> g_serial{0};

// The serials of this process's temporary names that a write may still create or rename: a
// file with this process's id and another serial was left by an earlier process that had the
// same id (in a container, or a sandbox of its own, a program often has the same id every
// run), and is stray like any other.
std::mutex g_in_flight_mutex;
std::set<std::uint64_t> g_in_flight;

std::uint64_t take_serial() {
    const std::uint64_t serial = g_serial.fetch_add(1) + 1;
    const std::lock_guard lock(g_in_flight_mutex);
    g_in_flight.insert(serial);
    return serial;
}

void release_serial(std::uint64_t serial) {
    const std::lock_guard lock(g_in_flight_mutex);
    g_in_flight.erase(serial);
}

bool in_flight(std::uint64_t serial) {
    const std::lock_guard lock(g_in_flight_mutex);
    return g_in_flight.contains(serial);
}

// The writes still to go before the one that fails; 0 when none fails.
std::atomic<std::uint32_t> g_fail_countdown{0};

// True for the write the test seam picks.
bool seam_fails() {
    std::uint32_t n = g_fail_countdown.load();
    while (n != 0 && !g_fail_countdown.compare_exchange_weak(n, n - 1)) {
    }
    return n == 1;
}

std::error_code disk_full() { return std::make_error_code(std::errc::no_space_on_device); }

// The wait before each flush: -1 until VANTREL_SYNC_DELAY_MS was read.
std::atomic<std::int64_t> g_sync_delay_ms{-1};

// A disk that is slow to flush, for the tests that show which thread waits for one: whole
// milliseconds, at most a minute; anything else is no delay.
std::int64_t sync_delay_from_env() {
    const char* value = std::getenv("VANTREL_SYNC_DELAY_MS");
    if (value == nullptr) return 0;
    const std::string_view text(value);
    std::int64_t ms = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
    if (ec != std::errc() || end != text.data() + text.size() || ms < 0 || ms > 60'000) return 0;
    return ms;
}

void wait_before_sync() {
    std::int64_t ms = g_sync_delay_ms.load();
    if (ms < 0) {
        std::int64_t unread = -1;
        const std::int64_t read = sync_delay_from_env();
        ms = g_sync_delay_ms.compare_exchange_strong(unread, read) ? read : unread;
    }
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

#ifdef _WIN32
std::error_code last_error() {
    return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
}

std::uint64_t this_process() { return ::GetCurrentProcessId(); }

bool process_has_ended(std::uint64_t pid) {
    HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (h == nullptr) return ::GetLastError() == ERROR_INVALID_PARAMETER;
    DWORD code = 0;
    const bool ended = ::GetExitCodeProcess(h, &code) && code != STILL_ACTIVE;
    ::CloseHandle(h);
    return ended;
}

struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
};

// Opens `path` for writing, `exclusive` failing when it exists; then writes and flushes through
// the handle, so that the rename never publishes a file whose bytes are still only in the cache.
std::error_code write_and_flush(const fs::path& path, std::span<const std::uint8_t> bytes, bool exclusive,
                                bool& created) {
    created = false;
    Handle f;
    f.h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, exclusive ? CREATE_NEW : CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f.h == INVALID_HANDLE_VALUE) return last_error();
    created = true;
    if (seam_fails()) return disk_full();
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(f.h, bytes.data() + done, chunk, &written, nullptr)) return last_error();
        done += written;
    }
    wait_before_sync();
    if (!::FlushFileBuffers(f.h)) return last_error();
    const HANDLE h = f.h;
    f.h = INVALID_HANDLE_VALUE;
    if (!::CloseHandle(h)) return last_error();
    return {};
}

bool exists_error(const std::error_code& ec) {
    return ec.value() == ERROR_FILE_EXISTS || ec.value() == ERROR_ALREADY_EXISTS;
}

// The write-through flag returns once the rename is on the disk. While another writer's rename
// of the same target is in flight, Windows refuses the replace (access denied, or a sharing
// violation) where POSIX orders the two: it is tried again for up to about a second.
std::error_code replace_file(const fs::path& from, const fs::path& to) {
    wait_before_sync();
    for (int attempt = 0;; ++attempt) {
        if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
        const DWORD error = ::GetLastError();
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt == 200) return last_error();
        ::Sleep(5);
    }
}

std::error_code sync_folder(const fs::path&) { return {}; }
#else
std::error_code errno_code() { return std::error_code(errno, std::generic_category()); }

std::uint64_t this_process() { return static_cast<std::uint64_t>(::getpid()); }

bool process_has_ended(std::uint64_t pid) {
    if (pid == 0 || pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) return false;
    // EPERM: it runs, under another user.
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

std::error_code write_and_flush(const fs::path& path, std::span<const std::uint8_t> bytes, bool exclusive,
                                bool& created) {
    created = false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC), 0666);
    if (fd < 0) return errno_code();
    created = true;
    std::error_code ec;
    if (seam_fails()) ec = disk_full();
    std::size_t done = 0;
    while (!ec && done < bytes.size()) {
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
    if (!ec) wait_before_sync();
    if (!ec && ::fsync(fd) != 0) ec = errno_code();
    if (::close(fd) != 0 && !ec) ec = errno_code();
    return ec;
}

bool exists_error(const std::error_code& ec) { return ec == std::errc::file_exists; }

std::error_code replace_file(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return errno_code();
    return {};
}

// The rename is an entry of the folder: until the folder is flushed, a power cut may bring the
// old entry back. A file system that cannot flush a folder (EINVAL) keeps its entries in order
// by itself.
std::error_code sync_folder(const fs::path& folder) {
    wait_before_sync();
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno_code();
    std::error_code ec;
    if (::fsync(fd) != 0 && errno != EINVAL) ec = errno_code();
    ::close(fd);
    return ec;
}
#endif

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// The digits of a whole decimal number, or none.
std::optional<std::uint64_t> decimal(std::string_view text) {
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

}  // namespace

fs::path temporary_path(const fs::path& target, std::uint64_t process, std::uint64_t serial) {
    fs::path tmp = target;
    tmp += "." + std::to_string(process) + "." + std::to_string(serial) + ".tmp";
    return tmp;
}

fs::path next_temporary_path(const fs::path& target) {
    return temporary_path(target, this_process(), take_serial());
}

bool is_temporary_of(const fs::path& target, const fs::path& name, std::uint64_t* process, std::uint64_t* serial) {
    // Compared as the system's own names: a name that is not text is never ours.
    const fs::path::string_type own = target.filename().native();
    const fs::path::string_type n = name.filename().native();
    const fs::path::string_type tail = fs::path(".tmp").native();
    if (own.empty() || n.size() < own.size() + 1 + tail.size() || n.compare(0, own.size(), own) != 0 ||
        n[own.size()] != '.' || n.compare(n.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const std::string middle = path_text(fs::path(n.substr(own.size() + 1, n.size() - own.size() - 1 - tail.size())));
    const std::size_t dot = middle.find('.');
    if (dot == std::string::npos) return false;
    const auto pid = decimal(std::string_view(middle).substr(0, dot));
    const auto number = decimal(std::string_view(middle).substr(dot + 1));
    if (!pid || !number) return false;
    if (process) *process = *pid;
    if (serial) *serial = *number;
    return true;
}

namespace {

// Removes the entries of `folder` that `ours` takes for a temporary file, giving the process
// and the serial its name carries.
std::size_t remove_strays(
    const fs::path& folder,
    const std::function<bool(const fs::path& name, std::uint64_t& pid, std::uint64_t& serial)>& ours) {
    std::size_t removed = 0;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return 0;
    const std::uint64_t me = this_process();
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::uint64_t pid = 0, serial = 0;
        if (!ours(it->path().filename(), pid, serial)) continue;
        // Left while a write of its process may still rename it.
        if (pid == me ? in_flight(serial) : !process_has_ended(pid)) continue;
        std::error_code kind;
        if (!it->is_regular_file(kind) || it->is_symlink(kind)) continue;
        std::error_code gone;
        if (fs::remove(it->path(), gone)) ++removed;
    }
    return removed;
}

// Creates the folders of `folder` that are missing and flushes the folder that holds each new
// one, so that a power cut cannot take back a folder that a finished write put a file into.
std::error_code create_folders_synced(const fs::path& folder) {
    std::vector<fs::path> missing;
    std::error_code ec;
    for (fs::path p = folder; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    // Called even when the folder is there, to refuse a file that stands in its place.
    fs::create_directories(folder, ec);
    if (ec) return ec;
    // A folder above the new ones that may not be opened (one of another user's, say) is left to
    // the system, as the rest of the path is.
    for (auto p = missing.rbegin(); p != missing.rend(); ++p)
        if (auto synced = sync_folder(p->parent_path()); synced && synced != std::errc::permission_denied) return synced;
    return {};
}

}  // namespace

std::size_t remove_stray_temporaries(const fs::path& target) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    return remove_strays(folder, [&](const fs::path& name, std::uint64_t& pid, std::uint64_t& serial) {
        return is_temporary_of(target, name, &pid, &serial);
    });
}

std::size_t remove_stray_temporaries_in(const fs::path& folder) {
    return remove_strays(folder, [](const fs::path& name, std::uint64_t& pid, std::uint64_t& serial) {
        // "<target>.<process>.<serial>.tmp": the target is the name without its last three parts.
        fs::path target = name;
        for (int i = 0; i < 3 && target.has_extension(); ++i) target = target.stem();
        return !target.empty() && target != name && is_temporary_of(target, name, &pid, &serial);
    });
}

std::expected<void, Error> write_file_synced(const fs::path& path, std::span<const std::uint8_t> bytes) {
    bool created = false;
    if (auto ec = write_and_flush(path, bytes, false, created)) {
        if (created) remove_quietly(path);
        return std::unexpected(system_error(ec));
    }
    return {};
}

std::expected<void, Error> write_atomically(const fs::path& target, std::span<const std::uint8_t> bytes) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    if (target.has_parent_path())
        if (auto ec = create_folders_synced(folder))
            return std::unexpected(system_error(ec).context(path_display_text(folder)));
    remove_stray_temporaries(target);
    fs::path tmp;
    std::uint64_t serial = 0;
    std::error_code ec;
    bool created = false;
    // A name still taken is a file of an earlier process of the same id that the clean-up could
    // not remove; the next serial is free.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (serial != 0) release_serial(serial);
        serial = take_serial();
        tmp = temporary_path(target, this_process(), serial);
        ec = write_and_flush(tmp, bytes, true, created);
        if (!ec || created || !exists_error(ec)) break;
    }
    struct Release {
        std::uint64_t serial;
        ~Release() { release_serial(serial); }
    } release{serial};
    if (ec) {
        if (created) remove_quietly(tmp);
        return std::unexpected(system_error(ec).context(path_display_text(tmp)));
    }
    if (auto moved = replace_file(tmp, target)) {
        remove_quietly(tmp);
        return std::unexpected(system_error(moved).context(path_display_text(target)));
    }
    if (auto synced = sync_folder(folder))
        return std::unexpected(system_error(synced).context(path_display_text(folder)));
    return {};
}

bool is_disk_full(const Error& error) {
    const std::error_code* ec = error.find<std::error_code>();
    if (ec == nullptr) return false;
#ifdef _WIN32
    // ERROR_HANDLE_DISK_FULL and ERROR_DISK_FULL.
    if (ec->category() == std::system_category() && (ec->value() == 39 || ec->value() == 112)) return true;
#else
    if (ec->value() == EDQUOT) return true;
#endif
    return *ec == std::errc::no_space_on_device;
}

void fail_nth_write_for_tests(std::uint32_t nth) { g_fail_countdown.store(nth); }

void delay_syncs_for_tests(std::chrono::milliseconds delay) { g_sync_delay_ms.store(std::max<std::int64_t>(delay.count(), 0)); }

}  // namespace vantrel
