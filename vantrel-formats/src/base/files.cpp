#include "vantrel/base/files.hpp"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "vantrel/formats/text_decode.hpp"

namespace vantrel {

Error system_error(std::error_code ec) {
    return Error::typed(ec, fmt::format("{} (os error {})", ec.message(), ec.value()));
}

namespace {
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

std::FILE* open_for_reading(const std::filesystem::path& path) {
#ifdef _WIN32
    return ::_wfopen(path.c_str(), L"rb");
#else
    return std::fopen(path.c_str(), "rb");
#endif
}

std::FILE* open_for_writing(const std::filesystem::path& path) {
#ifdef _WIN32
    return ::_wfopen(path.c_str(), L"wb");
#else
    return std::fopen(path.c_str(), "wb");
#endif
}

Error errno_error() { return system_error(std::error_code(errno, std::generic_category())); }
}  // namespace

std::expected<void, Error> read_whole_file_into(const std::filesystem::path& path,
                                                std::vector<std::uint8_t>& out) {
    out.clear();
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> f(open_for_reading(path));
    if (!f) return std::unexpected(errno_error());
    // The size is only a hint: the loop reads until the end, whatever the file does meanwhile.
    std::error_code size_ec;
    const auto hint = std::filesystem::file_size(path, size_ec);
    std::size_t chunk = size_ec ? std::size_t{1} << 20 : static_cast<std::size_t>(hint) + 1;
    for (;;) {
        const std::size_t old = out.size();
        out.resize(old + chunk);
        const std::size_t n = std::fread(out.data() + old, 1, chunk, f.get());
        out.resize(old + n);
        if (n < chunk) {
            if (std::ferror(f.get())) return std::unexpected(errno_error());
            return {};
        }
        chunk = std::size_t{1} << 20;
    }
}

std::expected<void, Error> write_whole_file(const std::filesystem::path& path,
                                            std::span<const std::uint8_t> bytes) {
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> f(open_for_writing(path));
    if (!f) return std::unexpected(errno_error());
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size())
        return std::unexpected(errno_error());
    // Buffered data reaches the file only at the close, whose failure is the write's.
    if (std::fclose(f.release()) != 0) return std::unexpected(errno_error());
    return {};
}

std::expected<std::uint64_t, Error> read_file_in_pieces(
    const std::filesystem::path& path, std::span<std::uint8_t> buffer,
    const std::function<void(std::span<const std::uint8_t>)>& piece) {
    assert(!buffer.empty());
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> f(open_for_reading(path));
    if (!f) return std::unexpected(errno_error());
    // Reads of the buffer's whole size go straight into it, past the stream's own buffer.
    std::setvbuf(f.get(), nullptr, _IONBF, 0);
    std::uint64_t total = 0;
    for (;;) {
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), f.get());
        if (n > 0) {
            piece(buffer.first(n));
            total += n;
        }
        if (n < buffer.size()) {
            if (std::ferror(f.get())) return std::unexpected(errno_error());
            return total;
        }
    }
}

std::expected<std::vector<std::uint8_t>, Error> read_whole_file(const std::filesystem::path& path) {
    std::vector<std::uint8_t> out;
    auto read = read_whole_file_into(path, out);
    if (!read) return std::unexpected(std::move(read.error()));
    return out;
}

std::string path_text(const std::filesystem::path& path) {
#ifdef _WIN32
    // Windows names are UTF-16 that need not pair up; u8string() would throw on a lone
    // surrogate, the decoder gives U+FFFD for it.
    const std::wstring& native = path.native();
    std::vector<std::uint8_t> bytes;
    bytes.reserve(native.size() * 2);
    for (const wchar_t unit : native) {
        bytes.push_back(static_cast<std::uint8_t>(unit));
        bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(unit) >> 8));
    }
    return decode_utf16le(bytes).text;
#else
    const std::string& native = path.native();
    return decode_utf8({reinterpret_cast<const std::uint8_t*>(native.data()), native.size()}).text;
#endif
}

std::filesystem::path path_from_text(std::string_view text) {
#ifdef _WIN32
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
#else
    return std::filesystem::path(std::string(text));
#endif
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

std::optional<std::filesystem::path> find_file_ignoring_case(const std::filesystem::path& folder,
                                                             std::string_view name) {
    if (name.empty()) return std::nullopt;
    const std::string wanted = ascii_lower(name);
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    for (const auto end = std::filesystem::directory_iterator(); it != end;) {
        std::error_code type_ec;
        if (ascii_lower(path_text(it->path().filename())) == wanted && it->is_regular_file(type_ec))
            return it->path();
        it.increment(ec);
        // An entry the listing cannot step past ends it: there is nothing further to read.
        if (ec) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace vantrel
