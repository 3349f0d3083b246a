/*
 * Measures the phases and counters of each frame and writes one tab-separated row per frame to the
 * file named by VANTREL_FRAME_TRACE. The first call that asks whether tracing is on opens the
 * file, starts a detached writer thread and puts a FrameTrace in the calling thread's
 * thread_record(). From then on begin, end and count add to that record, and end_frame turns it
 * into a row and clears the sums. Rows and flush requests share one first-in-first-out channel, so
 * a flush is answered after the rows sent before it.
 */
#include "vantrel/perf/frame_trace.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#if defined(__linux__)
#include <pthread.h>
#elif defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <pthread.h>
#endif

#include "perf/channel.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/par/thread_slot.hpp"

namespace vantrel::perf {

// The names must stay in the order in which end_frame writes the values: frame, two times, the
// entries of sums_, four counters, screen and size.
const std::string_view trace_header =
    "frame\tt_ms\tinterval_ms\ttick\tcompose\tupload2d\tbuild3d\tupload3d\trender\tacquire\t"
    "present\tmovie\tticks\tcomposes\tupload2d_kb\tfull_composes\tscreen\tcanvas";

namespace detail {

using ReplyChannel = Channel<std::monostate>;
// A flush request carries the sending end of its reply channel.
using TraceMessage = std::variant<std::string, Sender<std::monostate>>;
struct TraceChannel : Channel<TraceMessage> {};

}  // namespace detail

namespace {

Instant steady_now() {
    return std::chrono::duration_cast<Instant>(std::chrono::steady_clock::now().time_since_epoch());
}

std::atomic<ClockFn> clock_fn{&steady_now};

Instant now() { return clock_fn.load(std::memory_order_relaxed)(); }

// Differences of instants never go below zero.
Instant since(Instant later, Instant earlier) {
    return later > earlier ? later - earlier : Instant{0};
}

// Whole seconds plus the nanosecond part, in milliseconds, in double precision.
void append_ms(std::string& out, Instant d) {
    const auto ns = static_cast<std::uint64_t>(d.count() < 0 ? 0 : d.count());
    const std::uint64_t secs = ns / 1'000'000'000u;
    const auto nanos = static_cast<std::uint32_t>(ns % 1'000'000'000u);
    // For example, 1'234'567'890 ns is split into 1 s and 234'567'890 ns and comes out as
    // 1234.568.
    const double ms = (static_cast<double>(secs) + static_cast<double>(nanos) / 1e9) * 1000.0;
    fmt::format_to(std::back_inserter(out), "{:.3f}", ms);
}

// The file behind an 8192-byte buffer; write errors are ignored by design (missing lines).
class TraceFile {
public:
    // setvbuf has to come before any other operation on the stream, so it is done here, ahead of
    // the header line.
    explicit TraceFile(std::FILE* f) : f_(f) { std::setvbuf(f_, nullptr, _IOFBF, 8192); }
    ~TraceFile() { std::fclose(f_); }
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;
    void line(std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), f_);
        std::fputc('\n', f_);
    }
    void write_out() { std::fflush(f_); }

private:
    std::FILE* f_;
};

// Sleeps in receive() until a message comes, then takes all that are queued before one
// write_out(). A burst of rows so shares a flush, and no row stays in the buffer while the thread
// waits. The loop ends when the queue is empty and the last sender is gone.
void trace_writer(std::unique_ptr<TraceFile> file, std::shared_ptr<detail::TraceChannel> channel) {
    const auto handle = [&](detail::TraceMessage& m) {
        if (auto* row = std::get_if<std::string>(&m)) {
            file->line(*row);
        } else {
            // The buffer goes out before the reply, since flush() returns as soon as the reply
            // arrives.
            file->write_out();
            std::get<detail::Sender<std::monostate>>(m).send(std::monostate{});
        }
    };
    while (auto m = channel->receive()) {
        handle(*m);
        while (auto next = channel->try_receive()) handle(*next);
        file->write_out();
    }
    channel->drop_receiver();
}

#if defined(_WIN32)
// Thread names are SetThreadDescription's, which came with Windows 10 1607: looked up, so
// that on older systems the thread just starts unnamed. winpthreads' own
// pthread_setname_np only tells an attached debugger.
void name_thread(std::thread& thread, const wchar_t* name) {
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const FARPROC found = kernel != nullptr ? GetProcAddress(kernel, "SetThreadDescription") : nullptr;
    if (found == nullptr) return;
    const auto set = reinterpret_cast<SetDescription>(reinterpret_cast<void (*)()>(found));
    set(pthread_gethandle(thread.native_handle()), name);
}
#endif

// The variable's value as a path, and as the text the messages show; empty when unset.
// On Windows the environment is UTF-16: the C runtime's narrow copy is in the ANSI code
// page, which cannot hold every name.
struct TracePath {
    std::filesystem::path path;
    std::string text;
};

// A variable set to an empty string counts as unset, which leaves the trace off.
TracePath trace_path_from_env() {
#if defined(_WIN32)
    const wchar_t* value = _wgetenv(L"VANTREL_FRAME_TRACE");
    if (value == nullptr || *value == L'\0') return {};
    std::filesystem::path path(value);
    std::string text = path_text(path);
    return {std::move(path), std::move(text)};
#else
    const char* value = std::getenv("VANTREL_FRAME_TRACE");
    if (value == nullptr || *value == '\0') return {};
    return {std::filesystem::path(value), std::string(value)};
#endif
}

// Mode "wb" empties an existing file and keeps '\n' as a single byte on Windows too.
std::FILE* open_for_writing(const std::filesystem::path& path) {
#if defined(_WIN32)
    return _wfopen(path.c_str(), L"wb");
#else
    return std::fopen(path.c_str(), "wb");
#endif
}

bool start_trace() {
    const TracePath where = trace_path_from_env();
    if (where.text.empty()) return false;
    const std::string& path = where.text;
    errno = 0;
    std::FILE* f = open_for_writing(where.path);
    if (f == nullptr) {
        const std::string why = std::generic_category().message(errno);
        fmt::print(stderr, "frame trace {}: {}\n", path, why);
        return false;
    }
    auto file = std::make_unique<TraceFile>(f);
    file->line(trace_header);
    auto channel = std::make_shared<detail::TraceChannel>();
    // The sender must be counted in before the thread starts: a writer that found an empty queue
    // and no sender would end at once.
    TraceSender sender(channel);
    try {
        std::thread writer(trace_writer, std::move(file), channel);
#if defined(__linux__)
        // Named by its starter, so the name is there as soon as the trace is on.
        pthread_setname_np(writer.native_handle(), "frame-trace");
#elif defined(_WIN32)
        name_thread(writer, L"frame-trace");
#endif
        // Nothing joins the writer, so a caller that needs its rows in the file before the process
        // exits has to call flush() first.
        writer.detach();
    } catch (const std::system_error& e) {
        fmt::print(stderr, "frame trace thread: {}\n", e.code().message());
        return false;
    }
    thread_record().emplace(std::move(sender), now());
    fmt::print(stderr, "frame trace: {}\n", path);
    return true;
}

// The one-time start; the flag never changes afterwards.
bool enabled() {
    // Initialising a local static runs once even when threads race, and the others wait for it.
    // Only the thread that runs start_trace() gets a record from it.
    static const bool on = start_trace();
    return on;
}

}  // namespace

// Null brings back the steady clock. A record keeps instants read from the earlier clock, and
// since() turns a difference to a lower reading into 0.
void set_clock(ClockFn clock) { clock_fn.store(clock == nullptr ? &steady_now : clock); }

TraceSender::TraceSender(std::shared_ptr<detail::TraceChannel> channel)
    : channel_(std::move(channel)) {
    if (channel_) channel_->add_sender();
}

TraceSender::~TraceSender() {
    if (channel_) channel_->drop_sender();
}

bool TraceSender::send_row(std::string row) const {
    return channel_ && channel_->send(detail::TraceMessage(std::move(row)));
}

void TraceSender::flush() const {
    if (!channel_) return;
    auto reply = std::make_shared<detail::ReplyChannel>();
    // The Sender is built inside the request and counts itself in on the reply channel. Without
    // that count, receive() below would find no sender and return without waiting.
    detail::TraceMessage request(std::in_place_type<detail::Sender<std::monostate>>, reply);
    if (!channel_->send(std::move(request))) return;
    // Returns on the reply, or with no value once the request and the Sender in it are destroyed
    // unanswered.
    reply->receive();
}

FrameTrace::FrameTrace(TraceSender sender, Instant start) : sender_(std::move(sender)), start_(start) {}

// Pauses the enclosing phase by booking its time so far, so each sum holds only a phase's own
// time. If A starts at 0, B runs from 10 to 30 and A ends at 50, A gets 10 + 20 = 30 and B gets
// 20.
void FrameTrace::begin(Phase phase, Instant now) {
    if (!stack_.empty()) {
        const Open& top = stack_.back();
        sums_[static_cast<std::size_t>(top.phase)] += since(now, top.started);
    }
    stack_.push_back({phase, now});
}

void FrameTrace::end(Instant now) {
    // An end with no open phase is ignored.
    if (stack_.empty()) return;
    const Open top = stack_.back();
    stack_.pop_back();
    sums_[static_cast<std::size_t>(top.phase)] += since(now, top.started);
    // The enclosing phase restarts, so the nested time is not counted twice.
    if (!stack_.empty()) stack_.back().started = now;
}

void FrameTrace::count(Counter counter, std::uint64_t amount) {
    counters_[static_cast<std::size_t>(counter)] += amount;  // wraps
}

void FrameTrace::end_frame(std::string_view screen, std::uint64_t width, std::uint64_t height,
                           Instant now) {
    // The first frame has no predecessor, so its interval is 0.
    const Instant interval = last_ ? since(now, *last_) : Instant{0};
    last_ = now;
    std::string row = fmt::format("{}\t", frame_);
    append_ms(row, since(now, start_));
    row += '\t';
    append_ms(row, interval);
    // Phases still open here stay on the stack. Their time since the last start or restart is
    // booked later and shows up in a following row.
    for (Instant& sum : sums_) {
        row += '\t';
        append_ms(row, sum);
        sum = Instant{0};
    }
    const auto c = std::exchange(counters_, {});
    // The third counter is shifted from bytes to whole KiB, rounding down: 2047 becomes 1.
    fmt::format_to(std::back_inserter(row), "\t{}\t{}\t{}\t{}\t{}\t{}x{}", c[0], c[1], c[2] >> 10,
                   c[3], screen, width, height);
    sender_.send_row(std::move(row));  // a gone writer drops the row silently
    ++frame_;
}

std::optional<FrameTrace>& thread_record() {
    return par::ThreadSlot<std::optional<FrameTrace>>::get();
}

void init() { (void)enabled(); }

// The result belongs in the matching end(). It is true on a thread without a record as well, where
// both calls then do nothing.
bool begin(Phase phase) {
    if (!enabled()) return false;
    if (auto& r = thread_record()) r->begin(phase, now());
    return true;
}

void end(bool began) {
    if (!began) return;
    if (auto& r = thread_record()) r->end(now());
}

void count(Counter counter, std::uint64_t amount) {
    if (!enabled()) return;
    if (auto& r = thread_record()) r->count(counter, amount);
}

void end_frame(std::string_view screen, std::uint64_t width, std::uint64_t height) {
    if (!enabled()) return;
    const Instant t = now();
    if (auto& r = thread_record()) r->end_frame(screen, width, height, t);
}

void flush() {
    if (!enabled()) return;
    if (auto& r = thread_record()) r->flush();
}

}  // namespace vantrel::perf
