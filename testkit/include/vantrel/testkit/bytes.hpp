#pragma once
// Little-endian byte building for synthetic inputs.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::testkit {

using Bytes = std::vector<std::uint8_t>;

// Appends little-endian values to a growing buffer, or writes them at a given offset
// (growing the buffer with zeros as needed).
class ByteWriter {
public:
    ByteWriter() = default;
    explicit ByteWriter(Bytes initial) : data_(std::move(initial)) {}

    ByteWriter& u8(std::uint8_t v);
    ByteWriter& u16(std::uint16_t v);
    ByteWriter& u32(std::uint32_t v);
    ByteWriter& u64(std::uint64_t v);
    ByteWriter& i16(std::int16_t v) { return u16(static_cast<std::uint16_t>(v)); }
    ByteWriter& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
    ByteWriter& f32(float v);
    ByteWriter& u16be(std::uint16_t v);
    ByteWriter& u32be(std::uint32_t v);
    ByteWriter& bytes(std::span<const std::uint8_t> b);
    ByteWriter& bytes(std::initializer_list<std::uint8_t> b);
    ByteWriter& text(std::string_view s);    // the characters' bytes, no terminator
    ByteWriter& zeros(std::size_t n);
    ByteWriter& align(std::size_t a);        // zero-pad to a multiple of a

    // Writes at an absolute offset, growing the buffer when it is shorter.
    ByteWriter& put_u8(std::size_t at, std::uint8_t v);
    ByteWriter& put_u16(std::size_t at, std::uint16_t v);
    ByteWriter& put_u32(std::size_t at, std::uint32_t v);
    ByteWriter& put_bytes(std::size_t at, std::span<const std::uint8_t> b);

    std::size_t size() const { return data_.size(); }
    const Bytes& data() const { return data_; }
    Bytes take() { return std::move(data_); }

private:
    void ensure(std::size_t end);
    Bytes data_;
};

Bytes ascii(std::string_view s);
Bytes repeat(std::uint8_t v, std::size_t n);
// Writes bytes to a file (for tests that hand files to tools or readers of paths).
void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
Bytes read_file(const std::filesystem::path& path);
// The whole file as text; empty when it cannot be opened.
std::string read_text(const std::filesystem::path& path);

// A fresh empty folder under the system's temporary folder, removed when the object dies.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // `name` is UTF-8 on every system (on Windows a narrow path is not).
    std::filesystem::path operator/(std::string_view name) const;

private:
    std::filesystem::path path_;
};

// Runs a shell command line written by the test itself (never from test input) and returns
// its standard output; `status` receives the exit status. The program it starts must be one of
// the project's own or in the table of outside tools (outside_tools.hpp); one that is missing
// throws std::runtime_error naming its Debian package.
std::string run_command(const std::string& command_line, int* status = nullptr);

}  // namespace vantrel::testkit
