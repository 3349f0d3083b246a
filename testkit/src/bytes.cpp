/*
 * Builds byte buffers for tests and gives them files, temporary folders and shell commands.
 * ByteWriter's calls return the writer, so they chain; the append calls add at the end, while the
 * put calls write at a given offset. The plain multi-byte numbers are little-endian, those ending
 * in "be" big-endian.
 */
#include "vantrel/testkit/bytes.hpp"

#include "vantrel/testkit/outside_tools.hpp"

#include <array>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

#ifdef _WIN32
#include <process.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vantrel::testkit {

// Grows but never shrinks: a put inside the data keeps the size, and one past the end leaves zeros
// in the gap.
void ByteWriter::ensure(std::size_t end) {
    if (data_.size() < end) data_.resize(end, 0);
}

ByteWriter& ByteWriter::u8(std::uint8_t v) { data_.push_back(v); return *this; }
ByteWriter& ByteWriter::u16(std::uint16_t v) { return put_u16(data_.size(), v); }
ByteWriter& ByteWriter::u32(std::uint32_t v) { return put_u32(data_.size(), v); }
ByteWriter& ByteWriter::u64(std::uint64_t v) {
    // The low half goes first, which keeps all eight bytes little-endian.
    u32(static_cast<std::uint32_t>(v));
    return u32(static_cast<std::uint32_t>(v >> 32));
}
ByteWriter& ByteWriter::f32(float v) { return u32(std::bit_cast<std::uint32_t>(v)); }
ByteWriter& ByteWriter::u16be(std::uint16_t v) {
    u8(static_cast<std::uint8_t>(v >> 8));
    return u8(static_cast<std::uint8_t>(v));
}
ByteWriter& ByteWriter::u32be(std::uint32_t v) {
    // The high half goes first: 0x01020304 becomes 01 02 03 04.
    u16be(static_cast<std::uint16_t>(v >> 16));
    return u16be(static_cast<std::uint16_t>(v));
}
ByteWriter& ByteWriter::bytes(std::span<const std::uint8_t> b) {
    data_.insert(data_.end(), b.begin(), b.end());
    return *this;
}
ByteWriter& ByteWriter::bytes(std::initializer_list<std::uint8_t> b) {
    data_.insert(data_.end(), b.begin(), b.end());
    return *this;
}
ByteWriter& ByteWriter::text(std::string_view s) {
    data_.insert(data_.end(), s.begin(), s.end());
    return *this;
}
ByteWriter& ByteWriter::zeros(std::size_t n) { data_.resize(data_.size() + n, 0); return *this; }
// Pads with zeros to the next multiple of a, from 5 to 8 bytes for a = 4. An a of 0 adds nothing,
// as it is tested before the remainder is taken.
ByteWriter& ByteWriter::align(std::size_t a) {
    while (a && data_.size() % a) data_.push_back(0);
    return *this;
}
ByteWriter& ByteWriter::put_u8(std::size_t at, std::uint8_t v) {
    ensure(at + 1);
    data_[at] = v;
    return *this;
}
ByteWriter& ByteWriter::put_u16(std::size_t at, std::uint16_t v) {
    ensure(at + 2);
    data_[at] = static_cast<std::uint8_t>(v);
    data_[at + 1] = static_cast<std::uint8_t>(v >> 8);
    return *this;
}
ByteWriter& ByteWriter::put_u32(std::size_t at, std::uint32_t v) {
    ensure(at + 4);
    for (int i = 0; i < 4; ++i) data_[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    return *this;
}
ByteWriter& ByteWriter::put_bytes(std::size_t at, std::span<const std::uint8_t> b) {
    ensure(at + b.size());
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!b.empty()) std::memcpy(data_.data() + at, b.data(), b.size());
    return *this;
}

Bytes ascii(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes repeat(std::uint8_t v, std::size_t n) { return Bytes(n, v); }

// Replaces an existing file. The parent folder must exist, as opening a stream does not create it.
void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("cannot create " + path.string());
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path.string());
}

Bytes read_file(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot open " + path.string());
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Unlike read_file, returns an empty string when the file cannot be opened, so callers cannot tell
// a missing file from an empty one. Binary mode keeps line ends as stored.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    for (;;) {
#ifdef _WIN32
        const int pid = ::_getpid();
#else
        const int pid = ::getpid();
#endif
        // The process id keeps parallel test programs apart, the counter the folders within one
        // program, and the random number leftovers of an earlier process with the same id.
        auto name = "vantrel-test-" + std::to_string(pid) + "-" +
                    std::to_string(counter++) + "-" + std::to_string(rd());
        path_ = std::filesystem::temp_directory_path() / name;
        // create_directory returns false when the folder is already there, and the loop then tries
        // a new name; other errors throw, which ends the loop.
        if (std::filesystem::create_directory(path_)) break;
    }
}

std::filesystem::path TempDir::operator/(std::string_view name) const {
#ifdef _WIN32
    // Reads the name as UTF-8; a plain char string would be taken in the system's code page.
    return path_ / std::filesystem::path(std::u8string(name.begin(), name.end()));
#else
    return path_ / name;
#endif
}

TempDir::~TempDir() {
    // The error code overload keeps a failed removal from throwing out of the destructor; what
    // could not be removed stays on disk.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// Returns the command's standard output; error output is included only if the command line
// redirects it. A failing command does not throw, so callers that care must pass status and test
// it.
std::string run_command(const std::string& command_line, int* status) {
#ifdef _WIN32
    // The command lines are POSIX shell lines calling Linux tools; the Windows build hands
    // such tests' files over from the Linux side instead, so a call here is a test that was
    // meant to be Linux-only.
    (void)status;
    throw std::runtime_error("no POSIX shell or Linux tools on Windows: " + command_line);
#else
    require_program_of(command_line);
    std::string out;
    FILE* p = ::popen(command_line.c_str(), "r");
    if (!p) throw std::runtime_error("cannot run " + command_line);
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    // Waits for the shell to end. The status becomes its exit code, or −1 if it did not exit
    // normally, as after a signal.
    int rc = ::pclose(p);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
#endif
}

}  // namespace vantrel::testkit
