/*
 * Turns VLC codes written as text into a bit value and a length, skipping white space so that
 * codes can be grouped for reading. Characters are decoded from UTF-8 first, so a multi-byte space
 * is skipped as a unit. A failure prints a message and aborts the process; no error is returned.
 */
#include "vantrel/mpeg/vlc.hpp"

#include <cstdio>
#include <cstdlib>

namespace vantrel::mpeg::detail {

namespace {

// The characters of the Unicode White_Space property.
bool is_white_space(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Decodes one UTF-8 character at `i`; a malformed byte counts as a character of its own.
std::uint32_t next_char(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<std::uint8_t>(s[i]);
    std::size_t extra = 0;
    std::uint32_t c = 0;
    if (b0 >= 0xC2 && b0 < 0xE0) {
        extra = 1;
        c = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 < 0xF0) {
        extra = 2;
        c = b0 & 0x0Fu;
    } else if (b0 >= 0xF0 && b0 < 0xF5) {
        extra = 3;
        c = b0 & 0x07u;
    }
    // A sequence cut off by the end of the text is also taken byte by byte: with extra = 2, three
    // bytes must remain from i.
    if (extra == 0 || s.size() - i <= extra) {
        ++i;
        return b0;
    }
    for (std::size_t k = 1; k <= extra; ++k) {
        const auto b = static_cast<std::uint8_t>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return b0;
        }
        c = (c << 6) | (b & 0x3Fu);
    }
    i += extra + 1;
    return c;
}

[[noreturn]] void fatal(const char* message) {
    std::fputs(message, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::abort();
}

}  // namespace

CodeBits code_bits(std::string_view text) {
    CodeBits out{0, 0};
    for (std::size_t i = 0; i < text.size();) {
        const std::uint32_t c = next_char(text, i);
        if (is_white_space(c)) continue;
        if (out.length == 32) fatal("VLC code longer than 32 bits");
        // The first bit ends up highest, and other visible characters count as 0: "01 1" gives
        // code 3, length 3.
        out.code = (out.code << 1) | (c == '1' ? 1u : 0u);
        ++out.length;
    }
    return out;
}

void overlapping_code() { fatal("overlapping VLC code"); }

}  // namespace vantrel::mpeg::detail
