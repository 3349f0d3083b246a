#include "vantrel/base/files.hpp"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <memory>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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

Error errno_error() { return system_error(std::error_code(errno, std::generic_category())); }

// Opens a file for reading, refusing what is neither a regular file nor a folder (a folder
// fails at the first read, as before): a pipe or a device would block or never end. On POSIX
// the open does not wait for a pipe's writer, and the check is of what was opened.
std::expected<std::FILE*, Error> open_for_reading(const std::filesystem::path& path) {
    const Error not_regular("not a regular file");
#ifdef _WIN32
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (!ec && status.type() != std::filesystem::file_type::regular &&
        status.type() != std::filesystem::file_type::directory)
        return std::unexpected(not_regular);
    errno = 0;
    std::FILE* f = ::_wfopen(path.c_str(), L"rb");
    if (f == nullptr) return std::unexpected(errno_error());
    return f;
#else
    errno = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_error());
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        Error e = errno_error();
        ::close(fd);
        return std::unexpected(std::move(e));
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        ::close(fd);
        return std::unexpected(not_regular);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        Error e = errno_error();
        ::close(fd);
        return std::unexpected(std::move(e));
    }
    std::FILE* f = ::fdopen(fd, "rb");
    if (f == nullptr) {
        Error e = errno_error();
        ::close(fd);
        return std::unexpected(std::move(e));
    }
    return f;
#endif
}

std::FILE* open_for_writing(const std::filesystem::path& path) {
#ifdef _WIN32
    return ::_wfopen(path.c_str(), L"wb");
#else
    return std::fopen(path.c_str(), "wb");
#endif
}
}  // namespace

std::expected<void, Error> read_whole_file_into(const std::filesystem::path& path,
                                                std::vector<std::uint8_t>& out) {
    out.clear();
    auto opened = open_for_reading(path);
    if (!opened) return std::unexpected(std::move(opened.error()));
    std::unique_ptr<std::FILE, FileCloser> f(*opened);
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
    auto opened = open_for_reading(path);
    if (!opened) return std::unexpected(std::move(opened.error()));
    std::unique_ptr<std::FILE, FileCloser> f(*opened);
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

std::string native_path_text(const std::filesystem::path& path) {
#ifdef _WIN32
    std::filesystem::path shown = path;
    shown.make_preferred();
    return path_text(shown);
#else
    return path_text(path);
#endif
}

std::filesystem::path path_from_text(std::string_view text) {
#ifdef _WIN32
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
#else
    return std::filesystem::path(std::string(text));
#endif
}

namespace {

// The length of the well-formed UTF-8 sequence at `at` (no overlong forms, no surrogates,
// nothing above U+10FFFF), 0 when the byte there does not start one.
std::size_t utf8_sequence_at(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b0 = byte(at);
    if (b0 < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) length = 2;
    else if (b0 == 0xE0) length = 3, low = 0xA0;
    else if (b0 == 0xED) length = 3, high = 0x9F;
    else if (b0 >= 0xE1 && b0 <= 0xEF) length = 3;
    else if (b0 == 0xF0) length = 4, low = 0x90;
    else if (b0 == 0xF4) length = 4, high = 0x8F;
    else if (b0 >= 0xF1 && b0 <= 0xF3) length = 4;
    else return 0;
    if (text.size() - at < length) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    return length;
}

// A control character, C0, DEL or C1, which a terminal may act on instead of showing: the
// well-formed sequence of `n` bytes at `at`.
bool is_control_at(std::string_view text, std::size_t at, std::size_t n) {
    const auto b0 = static_cast<unsigned char>(text[at]);
    if (n == 1) return b0 < 0x20 || b0 == 0x7F;
    return n == 2 && b0 == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F;
}

// One character (the well-formed sequence of `n` bytes at `at`) as it stands inside the
// quotes of a display text.
void append_quoted_char(std::string& out, std::string_view text, std::size_t at, std::size_t n) {
    if (is_control_at(text, at, n)) {
        for (std::size_t k = 0; k < n; ++k) out += fmt::format("\\x{:02X}", static_cast<unsigned char>(text[at + k]));
    } else if (text[at] == '\\') {
        out += "\\\\";
    } else if (text[at] == '"') {
        out += "\\\"";
    } else {
        out.append(text, at, n);
    }
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The value of `count` upper-case hex digits at `at`, none when they are not all there.
std::optional<std::uint32_t> hex_at(std::string_view text, std::size_t at, std::size_t count) {
    if (text.size() - at < count) return std::nullopt;
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const int d = hex_digit(text[at + i]);
        if (d < 0) return std::nullopt;
        v = v << 4 | static_cast<std::uint32_t>(d);
    }
    return v;
}

}  // namespace

std::string name_display_text(std::string_view name) {
    bool plain = name.empty() || name.front() != '"';
    for (std::size_t i = 0; i < name.size() && plain;) {
        const std::size_t n = utf8_sequence_at(name, i);
        plain = n != 0 && !is_control_at(name, i, n);
        i += n;
    }
    if (plain) return std::string(name);
    std::string out = "\"";
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t n = utf8_sequence_at(name, i);
        if (n == 0) {
            out += fmt::format("\\x{:02X}", static_cast<unsigned char>(name[i]));
            ++i;
            continue;
        }
        append_quoted_char(out, name, i, n);
        i += n;
    }
    return out + "\"";
}

std::string path_display_text(const std::filesystem::path& path) {
#ifdef _WIN32
    const std::wstring& native = path.native();
    bool plain = native.empty() || native.front() != L'"';
    for (std::size_t i = 0; i < native.size() && plain; ++i) {
        const auto u = static_cast<std::uint16_t>(native[i]);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < native.size() &&
            static_cast<std::uint16_t>(native[i + 1]) >= 0xDC00 && static_cast<std::uint16_t>(native[i + 1]) <= 0xDFFF)
            ++i;
        else if (u >= 0xD800 && u <= 0xDFFF)
            plain = false;
    }
    // Without a lone surrogate the name is exactly its UTF-8 text, shown as every name is.
    if (plain) return name_display_text(path_text(path));
    std::string out = "\"";
    for (std::size_t i = 0; i < native.size(); ++i) {
        const auto u = static_cast<std::uint16_t>(native[i]);
        const bool paired = u >= 0xD800 && u <= 0xDBFF && i + 1 < native.size() &&
                            static_cast<std::uint16_t>(native[i + 1]) >= 0xDC00 &&
                            static_cast<std::uint16_t>(native[i + 1]) <= 0xDFFF;
        if (u >= 0xD800 && u <= 0xDFFF && !paired) {
            out += fmt::format("\\u{:04X}", u);
            continue;
        }
        std::vector<std::uint8_t> units = {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8)};
        if (paired) {
            const auto low = static_cast<std::uint16_t>(native[++i]);
            units.push_back(static_cast<std::uint8_t>(low));
            units.push_back(static_cast<std::uint8_t>(low >> 8));
        }
        const std::string character = decode_utf16le(units).text;
        append_quoted_char(out, character, 0, character.size());
    }
    return out + "\"";
#else
    return name_display_text(path.native());
#endif
}

std::optional<std::filesystem::path> path_from_display_text(std::string_view text) {
    if (!text.starts_with('"')) {
        // A plain text is a name's only when that name is written plain (text, no quote first).
        std::filesystem::path plain = path_from_text(text);
        if (path_display_text(plain) != text) return std::nullopt;
        return plain;
    }
    if (text.size() < 2 || !text.ends_with('"')) return std::nullopt;
    const std::string_view inner = text.substr(1, text.size() - 2);
#ifdef _WIN32
    std::wstring name;
    std::string run;  // plain UTF-8 waiting to be converted
    const auto flush = [&] {
        name += path_from_text(run).native();
        run.clear();
    };
#else
    std::string name;
#endif
    for (std::size_t i = 0; i < inner.size();) {
        if (inner[i] == '"') return std::nullopt;
        if (inner[i] != '\\') {
#ifdef _WIN32
            run.push_back(inner[i]);
#else
            name.push_back(inner[i]);
#endif
            ++i;
            continue;
        }
        if (i + 1 >= inner.size()) return std::nullopt;
        const char kind = inner[i + 1];
        if (kind == '\\' || kind == '"') {
#ifdef _WIN32
            run.push_back(kind);
#else
            name.push_back(kind);
#endif
            i += 2;
            continue;
        }
#ifdef _WIN32
        if (kind == 'x') {
            // A byte of a control character's UTF-8, converted with the text around it.
            const auto byte = hex_at(inner, i + 2, 2);
            if (!byte) return std::nullopt;
            run.push_back(static_cast<char>(*byte));
            i += 4;
            continue;
        }
        if (kind != 'u') return std::nullopt;
        const auto unit = hex_at(inner, i + 2, 4);
        if (!unit) return std::nullopt;
        flush();
        name.push_back(static_cast<wchar_t>(*unit));
        i += 6;
#else
        if (kind != 'x') return std::nullopt;
        const auto byte = hex_at(inner, i + 2, 2);
        if (!byte) return std::nullopt;
        name.push_back(static_cast<char>(*byte));
        i += 4;
#endif
    }
#ifdef _WIN32
    flush();
#endif
    std::filesystem::path out(std::move(name));
    // Only the one text path_display_text writes for a name maps back to it.
    if (path_display_text(out) != text) return std::nullopt;
    return out;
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
