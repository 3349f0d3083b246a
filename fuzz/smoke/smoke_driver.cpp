// The entry of fuzz_smoke, the short fuzz run of the checked build: every target of fuzz/targets
// runs over its seeds, then over mutations of them for a few seconds. It has no coverage
// feedback (libFuzzer's builds, scripts/fuzz, are for the long runs); what it gives the tests is
// each reader fed its seeds and thousands of damaged variants under AddressSanitizer and
// UndefinedBehaviorSanitizer in the ordinary build, every input in a block of its exact size.
//
//   fuzz_smoke TARGET SEED_FOLDER SECONDS ARTIFACT_FOLDER
//
// A finding (a sanitizer report, a failed check, a signal, an input over ten seconds) writes
// the input to ARTIFACT_FOLDER/TARGET-crash-N and ends the program with a failure.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

@_entries@
// The sanitizers' run-time calls it before it ends the program on a report; absent in a build
// without them.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {

namespace fs = std::filesystem;

struct Target {
    const char* name;
    int (*run)(const std::uint8_t*, std::size_t);
};

const Target kTargets[] = {
@_table@};

// What a finding needs at hand in a signal handler or the sanitizers' death callback: the input
// being run and where it goes. Set before each run; the buffer lives until the next.
const std::uint8_t* g_current = nullptr;
std::size_t g_current_size = 0;
char g_artifact[4096] = {};

void save_current() {
    static volatile sig_atomic_t saved = 0;
    if (saved) return;
    saved = 1;
    const int fd = ::creat(g_artifact, 0644);
    if (fd < 0) return;
    std::size_t done = 0;
    while (done < g_current_size) {
        const ssize_t n = ::write(fd, g_current + done, g_current_size - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    static const char kSaved[] = "fuzz_smoke: the input is saved as ";
    (void)!::write(2, kSaved, sizeof kSaved - 1);
    (void)!::write(2, g_artifact, std::strlen(g_artifact));
    (void)!::write(2, "\n", 1);
}

void on_signal(int sig) {
    if (sig == SIGALRM) {
        static const char kSlow[] = "fuzz_smoke: an input ran over 10 seconds\n";
        (void)!::write(2, kSlow, sizeof kSlow - 1);
    }
    save_current();
    ::signal(sig == SIGALRM ? SIGABRT : sig, SIG_DFL);
    ::raise(sig == SIGALRM ? SIGABRT : sig);
}

// splitmix64: the same sequence for a target on every run, so a finding repeats.
struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
};

constexpr std::size_t kLargestInput = 1u << 20;

// One damage of the kinds a reader meets: flipped bits, edge values where counts and offsets
// live, bytes lost, added or repeated, the input cut short, a piece of another input.
void mutate(std::vector<std::uint8_t>& in, const std::vector<std::vector<std::uint8_t>>& pool, Random& r) {
    static constexpr std::array<std::uint32_t, 10> kEdges = {
        0, 1, 0x7f, 0x80, 0xff, 0x7fff, 0xffff, 0x7fffffff, 0x80000000u, 0xffffffffu};
    switch (r.below(8)) {
        case 0:
            if (!in.empty()) in[r.below(in.size())] ^= static_cast<std::uint8_t>(1u << r.below(8));
            break;
        case 1:
            if (!in.empty()) in[r.below(in.size())] = static_cast<std::uint8_t>(r.next());
            break;
        case 2: {
            if (in.size() < 4) break;
            const std::uint32_t v = kEdges[r.below(kEdges.size())];
            const std::size_t at = r.below(in.size() - 3);
            const std::size_t width = std::size_t{1} << r.below(3);
            for (std::size_t i = 0; i < width && at + i < in.size(); ++i)
                in[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
            break;
        }
        case 3:
            if (!in.empty()) {
                const std::size_t at = r.below(in.size());
                const std::size_t n = 1 + r.below(std::min<std::size_t>(in.size() - at, 64));
                in.erase(in.begin() + static_cast<std::ptrdiff_t>(at), in.begin() + static_cast<std::ptrdiff_t>(at + n));
            }
            break;
        case 4: {
            const std::size_t at = r.below(in.size() + 1);
            const std::size_t n = 1 + r.below(16);
            std::vector<std::uint8_t> bytes(n);
            for (auto& b : bytes) b = static_cast<std::uint8_t>(r.next());
            in.insert(in.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin(), bytes.end());
            break;
        }
        case 5:
            if (!in.empty()) {
                const std::size_t from = r.below(in.size());
                const std::size_t n = 1 + r.below(std::min<std::size_t>(in.size() - from, 256));
                const std::vector<std::uint8_t> piece(in.begin() + static_cast<std::ptrdiff_t>(from),
                                                      in.begin() + static_cast<std::ptrdiff_t>(from + n));
                in.insert(in.begin() + static_cast<std::ptrdiff_t>(r.below(in.size() + 1)), piece.begin(), piece.end());
            }
            break;
        case 6:
            if (!in.empty()) in.resize(r.below(in.size()));
            break;
        default: {
            const auto& other = pool[r.below(pool.size())];
            if (other.empty()) break;
            const std::size_t from = r.below(other.size());
            const std::size_t n = 1 + r.below(other.size() - from);
            const std::size_t at = r.below(in.size() + 1);
            in.resize(std::max(in.size(), at + n));
            std::copy_n(other.begin() + static_cast<std::ptrdiff_t>(from), n, in.begin() + static_cast<std::ptrdiff_t>(at));
            break;
        }
    }
    if (in.size() > kLargestInput) in.resize(kLargestInput);
}

// Each input in a block of its own exact size, so a read one past its end is a report.
void run_one(const Target& t, const std::vector<std::uint8_t>& in) {
    auto* block = static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(in.size(), 1)));
    if (!block) std::abort();
    std::memcpy(block, in.data(), in.size());
    g_current = block;
    g_current_size = in.size();
    ::alarm(10);
    t.run(in.empty() ? nullptr : block, in.size());
    ::alarm(0);
    g_current = nullptr;
    std::free(block);
}

}  // namespace

// A block over 512 MiB is a size taken from a header unchecked, as in the long runs.
extern "C" const char* __asan_default_options() {
    return "max_allocation_size_mb=512:allocator_may_return_null=0:detect_leaks=1";
}
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: fuzz_smoke TARGET SEED_FOLDER SECONDS ARTIFACT_FOLDER\n");
        return 2;
    }
    const std::string_view name = argv[1];
    const Target* target = nullptr;
    for (const Target& t : kTargets)
        if (name == t.name) target = &t;
    if (!target) {
        std::fprintf(stderr, "fuzz_smoke: no fuzz target '%s'; the targets are:\n", argv[1]);
        for (const Target& t : kTargets) std::fprintf(stderr, "  %s\n", t.name);
        return 2;
    }
    const double seconds = std::strtod(argv[3], nullptr);
    const fs::path artifacts = argv[4];
    std::error_code ec;
    fs::create_directories(artifacts, ec);
    if (ec) {
        std::fprintf(stderr, "fuzz_smoke: %s: %s\n", artifacts.c_str(), ec.message().c_str());
        return 1;
    }
    const std::string artifact = (artifacts / (std::string(name) + "-crash")).string();
    if (artifact.size() >= sizeof g_artifact) return 1;
    std::memcpy(g_artifact, artifact.c_str(), artifact.size() + 1);

    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(argv[2], ec))
        if (e.is_regular_file()) files.push_back(e.path());
    if (ec || files.empty()) {
        // A run that fed nothing proves nothing: no seeds is a failure, not a pass.
        std::fprintf(stderr, "fuzz_smoke: %s: no seeds%s%s\n", argv[2], ec ? ": " : "",
                     ec ? ec.message().c_str() : "");
        return 1;
    }
    std::sort(files.begin(), files.end());
    std::vector<std::vector<std::uint8_t>> pool;
    for (const fs::path& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.eof() && in.fail()) {
            std::fprintf(stderr, "fuzz_smoke: reading %s failed\n", f.c_str());
            return 1;
        }
        if (bytes.size() > kLargestInput) bytes.resize(kLargestInput);
        pool.push_back(std::move(bytes));
    }

    if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(save_current);
    for (const int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGALRM}) ::signal(sig, on_signal);

    std::uint64_t runs = 0;
    for (const auto& seed : pool) {
        run_one(*target, seed);
        ++runs;
    }
    Random r{std::hash<std::string_view>{}(name)};
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::uint8_t> in;
    while (std::chrono::steady_clock::now() < end) {
        in = pool[r.below(pool.size())];
        for (std::size_t n = 1 + r.below(6); n > 0; --n) mutate(in, pool, r);
        run_one(*target, in);
        ++runs;
    }
    std::printf("fuzz %-20s ok %9llu runs, %zu seeds\n", target->name, static_cast<unsigned long long>(runs), pool.size());
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
