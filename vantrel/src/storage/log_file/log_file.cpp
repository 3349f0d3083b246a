#include "vantrel/storage/log_file/log_file.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "vantrel/base/files.hpp"
#include "vantrel/storage/home/home_folder.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <time.h>
#include <unistd.h>
#endif

namespace vantrel {

namespace fs = std::filesystem;

// Days since 1970-01-01 to the proleptic Gregorian date (the era-based conversion: 400-year
// eras of 146097 days starting on 1 March, so that the leap day ends a year).
CivilTime civil_time(std::uint64_t seconds) {
    const std::uint64_t days = seconds / 86400;
    const std::uint64_t rest = seconds % 86400;
    const std::uint64_t z = days + 719468;
    const std::uint64_t era = z / 146097;
    const std::uint64_t doe = z - era * 146097;
    const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::uint64_t mp = (5 * doy + 2) / 153;
    CivilTime t;
    t.day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    t.month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    t.year = static_cast<std::int64_t>(yoe + era * 400) + (t.month <= 2 ? 1 : 0);
    t.hour = static_cast<unsigned>(rest / 3600);
    t.minute = static_cast<unsigned>(rest % 3600 / 60);
    t.second = static_cast<unsigned>(rest % 60);
    return t;
}

EpochTime epoch_time(std::chrono::system_clock::time_point now) {
    const auto since = now.time_since_epoch();
    if (since.count() < 0) return {};
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return {static_cast<std::uint64_t>(ns / 1'000'000'000),
            static_cast<std::uint32_t>(ns % 1'000'000'000 / 1'000'000)};
}

std::string log_file_name(EpochTime t) {
    const CivilTime c = civil_time(t.seconds);
    return fmt::format("vantrel-{:04}{:02}{:02}-{:02}{:02}{:02}-{:03}.log", c.year, c.month, c.day,
                       c.hour, c.minute, c.second, t.millis);
}

void prune_logs(const fs::path& folder) {
    std::vector<fs::path> logs;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // The names are tested as bytes; a name that is not valid text cannot match the ASCII
        // prefix and suffix and is skipped with the rest.
        const auto name = it->path().filename().u8string();
        const std::u8string_view n(name);
        if (n.starts_with(u8"vantrel-") && n.ends_with(u8".log")) logs.push_back(it->path());
    }
    if (logs.size() < 5) return;
    std::sort(logs.begin(), logs.end());
    for (std::size_t i = 0; i + 4 < logs.size(); ++i) fs::remove(logs[i], ec);
}

std::optional<fs::path> open_log_file_in(const fs::path& home, std::chrono::system_clock::time_point now) {
    const fs::path folder = home / "logs";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::nullopt;
    prune_logs(folder);
    return folder / log_file_name(epoch_time(now));
}

std::optional<fs::path> open_log_file() {
    const auto& home = home_folder();
    if (!home) return std::nullopt;
    return open_log_file_in(*home, std::chrono::system_clock::now());
}

namespace {

// The few descriptor calls of the tee, on the C runtime's descriptors everywhere.
#ifdef _WIN32
bool valid_fd(int fd) { return _get_osfhandle(fd) != -1; }
int dup_fd(int fd) { return _dup(fd); }
bool dup2_fd(int from, int to) { return _dup2(from, to) == 0; }
void close_fd(int fd) { _close(fd); }
bool make_pipe(int (&fds)[2]) { return _pipe(fds, 8192, _O_BINARY | _O_NOINHERIT) == 0; }
long read_fd(int fd, char* buf, unsigned n) { return _read(fd, buf, n); }
long write_fd(int fd, const char* buf, unsigned n) { return _write(fd, buf, n); }
int create_file(const fs::path& p) {
    return _wopen(p.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}
void cut_file_at(int fd, std::uint64_t size) {
    (void)_chsize_s(fd, static_cast<__int64>(size));
    (void)_lseeki64(fd, static_cast<__int64>(size), SEEK_SET);
}
void short_sleep() { Sleep(1); }
#else
bool valid_fd(int fd) { return fcntl(fd, F_GETFD) != -1; }
// Descriptors of the tee itself stay above 2 and are not inherited: a closed 1 or 2 must not be
// taken by a pipe end, and a child that outlives the program must not hold a pipe open.
int lift(int fd) {
    if (fd < 0) return fd;
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return high;
}
int dup_fd(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 3); }
bool dup2_fd(int from, int to) {
    while (dup2(from, to) < 0)
        if (errno != EINTR) return false;
    return true;
}
void close_fd(int fd) { close(fd); }
bool make_pipe(int (&fds)[2]) {
    if (pipe(fds) != 0) return false;
    fds[0] = lift(fds[0]);
    fds[1] = lift(fds[1]);
    if (fds[0] >= 0 && fds[1] >= 0) return true;
    if (fds[0] >= 0) close(fds[0]);
    if (fds[1] >= 0) close(fds[1]);
    return false;
}
long read_fd(int fd, char* buf, unsigned n) {
    for (;;) {
        const ssize_t r = read(fd, buf, n);
        if (r >= 0 || errno != EINTR) return r;
    }
}
long write_fd(int fd, const char* buf, unsigned n) {
    for (;;) {
        const ssize_t r = write(fd, buf, n);
        if (r >= 0 || errno != EINTR) return r;
    }
}
int create_file(const fs::path& p) { return lift(open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)); }
// A device (/dev/full) cannot be cut: its position is all there is.
void cut_file_at(int fd, std::uint64_t size) {
    while (ftruncate(fd, static_cast<off_t>(size)) != 0 && errno == EINTR) {
    }
    (void)lseek(fd, static_cast<off_t>(size), SEEK_SET);
}
void short_sleep() {
    const timespec ms{0, 1'000'000};
    nanosleep(&ms, nullptr);
}
#endif

// False when a write failed; the rest of the chunk is then dropped (the next chunk tries again).
bool write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const long w = write_fd(fd, p, static_cast<unsigned>(n));
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

constexpr std::size_t kChunk = 8192;

std::atomic<bool> g_lines_lost{false};

constexpr std::string_view kGapLine = "warning: lines are missing from the log here: it could not be written\n";

struct SharedFile {
    std::mutex mutex;
    int fd = -1;
    // Where the one notice of a failed log write goes: the console's standard error, or -1.
    int notice_fd = -1;
    std::string path;
    std::uint64_t size = 0;  // the bytes of whole chunks in the file
    bool gap = false;        // chunks were lost since the last one the file took
    std::atomic<bool> failed{false};
    SharedFile(int f, int notice, std::string p) : fd(f), notice_fd(notice), path(std::move(p)) {}
    ~SharedFile() {
        close_fd(fd);
        if (notice_fd >= 0) close_fd(notice_fd);
    }
    SharedFile(const SharedFile&) = delete;
    SharedFile& operator=(const SharedFile&) = delete;

    // A chunk whole or not at all: the part of one that a full disk cut short is taken off
    // again, so that the file holds whole lines only.
    bool append(const char* p, std::size_t n) {
        if (write_all(fd, p, n)) {
            size += n;
            return true;
        }
        const int error = errno;
        cut_file_at(fd, size);
        errno = error;
        return false;
    }

    // A full disk (or any failure) loses the chunk from the file, not the lines before it nor
    // the console's copy; it is said once, on the console, and each later chunk is tried again,
    // so that the log takes up again once there is room, with a line where lines are missing.
    void write(const char* p, std::size_t n) {
        const std::uint64_t before = size;
        if ((!gap || append(kGapLine.data(), kGapLine.size())) && append(p, n)) {
            gap = false;
            return;
        }
        if (size != before) {
            // The gap's line without the chunk after it: the next chunk says it again.
            const int error = errno;
            cut_file_at(fd, before);
            size = before;
            errno = error;
        }
        gap = true;
        g_lines_lost.store(true);
        if (failed.exchange(true) || notice_fd < 0) return;
        const std::string line = fmt::format(
            "warning: writing the log {}: {}; lines are missing from it from here on\n", path,
            std::error_code(errno, std::generic_category()).message());
        write_all(notice_fd, line.data(), line.size());
    }
};

struct Redirection {
    int stream = 1;
    int previous = -1;   // the stream's descriptor before, kept to be put back
    int write_end = -1;  // the pipe's write end
};

struct LogState {
    std::vector<std::thread> copiers;
    std::vector<Redirection> redirections;
};

std::mutex g_state_mutex;
std::optional<LogState> g_state;

// What the abort hook needs, readable without a lock: the descriptors to put back and the count
// of copiers still running. Written before the hook is installed and the copiers start.
std::array<Redirection, 2> g_signal_redirections;
std::atomic<int> g_signal_count{0};
std::atomic<bool> g_restored{true};
std::atomic<int> g_live_copiers{0};

// Puts the descriptors back and closes the pipes' write ends, once per tee; async-signal-safe.
void restore_streams() {
    if (g_restored.exchange(true)) return;
    const int n = g_signal_count.load();
    for (int i = 0; i < n; ++i) {
        const Redirection& r = g_signal_redirections[static_cast<std::size_t>(i)];
        dup2_fd(r.previous, r.stream);
        close_fd(r.previous);
        close_fd(r.write_end);
    }
}

void pipe_copier(int read_end, int console, std::shared_ptr<SharedFile> file) noexcept {
    // The file takes whole lines: a read can end inside a line that the next read completes,
    // and a process killed between the two would leave the log's last line torn. What follows
    // the last line end waits for the next read (a line longer than a read goes as it is); the
    // console has every byte at once. One tear is the system's: a write that a kill interrupts
    // stops at a page boundary of the file, so a kill inside a write of several pages leaves the
    // last line cut there.
    std::array<char, 2 * kChunk> buf;
    std::size_t held = 0;  // the start of a line an earlier read began, at buf's start
    const auto to_file = [&file](const char* p, std::size_t n) {
        try {
            const std::lock_guard lock(file->mutex);
            file->write(p, n);
        } catch (...) {
            file->write(p, n);  // a lock that cannot be had: the bytes all the same
        }
    };
    for (;;) {
        const long n = read_fd(read_end, buf.data() + held, static_cast<unsigned>(kChunk));
        if (n <= 0) break;
        const auto len = static_cast<std::size_t>(n);
        write_all(console, buf.data() + held, len);
        const std::size_t total = held + len;
        std::size_t whole = total;
        while (whole > 0 && buf[whole - 1] != '\n') --whole;
        if (whole == 0 && total >= kChunk) whole = total;
        if (whole > 0) to_file(buf.data(), whole);
        held = total - whole;
        std::memmove(buf.data(), buf.data() + whole, held);
    }
    if (held > 0) to_file(buf.data(), held);
    close_fd(read_end);
    close_fd(console);
    file.reset();
    g_live_copiers.fetch_sub(1);
}

// The abort hook: a print-and-abort stop, and std::terminate through the runtime's handler,
// which prints its message first. The copiers are on other threads; once the descriptors are
// back and the write ends closed, they drain the pipes and end, which the hook waits for (a
// few seconds at most) before the earlier handler runs.
#ifdef _WIN32
using SignalHandler = void (*)(int);
SignalHandler g_earlier_abort = SIG_DFL;
#else
struct sigaction g_earlier_abort {};
#endif
std::atomic<bool> g_hook_installed{false};

extern "C" void on_abort(int sig) {
    restore_streams();
    for (int i = 0; i < 3000 && g_live_copiers.load() > 0; ++i) short_sleep();
#ifdef _WIN32
    signal(SIGABRT, g_earlier_abort);
#else
    sigaction(SIGABRT, &g_earlier_abort, nullptr);
#endif
    raise(sig);
}

void install_abort_hook() {
    if (g_hook_installed.exchange(true)) return;
#ifdef _WIN32
    g_earlier_abort = signal(SIGABRT, on_abort);
#else
    struct sigaction action {};
    action.sa_handler = on_abort;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGABRT, &action, &g_earlier_abort);
#endif
}

// The redirection of one stream onto a pipe's write end, or none; the write end is closed on
// failure.
std::optional<Redirection> redirect_std_handle(int stream, int write_end, int& console) {
    const int previous = valid_fd(stream) ? dup_fd(stream) : -1;
    console = previous >= 0 ? dup_fd(previous) : -1;
    if (previous < 0 || console < 0 || !dup2_fd(write_end, stream)) {
        if (previous >= 0) close_fd(previous);
        if (console >= 0) close_fd(console);
        close_fd(write_end);
        return std::nullopt;
    }
    return Redirection{stream, previous, write_end};
}

}  // namespace

bool start_log_file_at(const fs::path& path) {
    const std::lock_guard lock(g_state_mutex);
    // One tee per process; a second start keeps the first.
    if (g_state) return false;
    // Without a valid standard output nothing is teed, standard error included.
    if (!valid_fd(1)) return false;
    const int fd = create_file(path);
    if (fd < 0) return false;
    const int notice = valid_fd(2) ? dup_fd(2) : -1;
    auto file = std::make_shared<SharedFile>(fd, notice, path_text(path));
    LogState state;
    std::vector<std::pair<int, int>> copier_ends;  // read end, console duplicate
    for (const int stream : {1, 2}) {
        int ends[2];
        if (!make_pipe(ends)) break;
        int console = -1;
        const auto r = redirect_std_handle(stream, ends[1], console);
        if (!r) {
            close_fd(ends[0]);
            break;
        }
        state.redirections.push_back(*r);
        copier_ends.emplace_back(ends[0], console);
    }
    if (state.redirections.empty()) return false;
    for (std::size_t i = 0; i < state.redirections.size(); ++i)
        g_signal_redirections[i] = state.redirections[i];
    g_signal_count.store(static_cast<int>(state.redirections.size()));
    g_live_copiers.store(static_cast<int>(copier_ends.size()));
    g_restored.store(false);
    for (const auto& [read_end, console] : copier_ends)
        state.copiers.emplace_back(pipe_copier, read_end, console, file);
    install_abort_hook();
    g_state = std::move(state);
    // A library that ends the process with exit() (the X library does when its display goes
    // away) would otherwise destroy the running copiers with the state, and that aborts; this
    // finish runs before the state's destructor, drains the pipes into the log and joins them.
    // After the program's own finish it finds nothing left to do.
    static const bool finish_at_exit = std::atexit(finish_log_file) == 0;
    (void)finish_at_exit;
    return true;
}

std::optional<fs::path> start_log_file() {
    auto path = open_log_file();
    if (!path || !start_log_file_at(*path)) return std::nullopt;
    return path;
}

bool log_file_lost_lines() { return g_lines_lost.load(); }

void finish_log_file() {
    std::optional<LogState> state;
    {
        const std::lock_guard lock(g_state_mutex);
        state.swap(g_state);
    }
    if (!state) return;
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    restore_streams();
    // The copiers end when their pipes have no writer left. Under Wine a write end can stay
    // open after the program had a window (a duplicate the system keeps), and the pipe then
    // never ends: what was written has been read by then, so after a bounded wait the copiers
    // are left to the process's exit rather than waited for for ever.
    for (int i = 0; i < 2000 && g_live_copiers.load() > 0; ++i) short_sleep();
    const bool ended = g_live_copiers.load() == 0;
    for (auto& t : state->copiers) {
        if (ended)
            t.join();
        else
            t.detach();
    }
}

}  // namespace vantrel
