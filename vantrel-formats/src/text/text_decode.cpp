#include "vantrel/formats/text_decode.hpp"

#include <cstring>

#include "text/sjis_table.hpp"

namespace vantrel {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Shift_JIS pointers 8836..10715 (leads 0xF0..0xF9) are the user-defined block, mapped in
// order onto the Private Use Area rather than through the index.
constexpr std::uint32_t kEudcFirst = 8836;
constexpr std::uint32_t kEudcLast = 10715;

// Writes the UTF-8 form of a scalar value at `out` and returns the end.
inline char* encode(char* out, char32_t cp) {
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (cp >> 18));
        *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

inline void put(std::string& out, char32_t cp) {
    char buf[4];
    out.append(buf, static_cast<std::size_t>(encode(buf, cp) - buf));
}

inline void put_error(DecodedText& r) {
    put(r.text, kReplacement);
    r.had_errors = true;
}

// Copies the run [from, to) of bytes that need no conversion.
inline void put_run(std::string& out, const std::uint8_t* from, const std::uint8_t* to) {
    out.append(reinterpret_cast<const char*>(from), static_cast<std::size_t>(to - from));
}

inline bool is_sjis_lead(std::uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

template <bool BigEndian>
inline char32_t unit_at(const std::uint8_t* p) {
    if constexpr (BigEndian) return static_cast<char32_t>(p[0] << 8 | p[1]);
    else return static_cast<char32_t>(p[1] << 8 | p[0]);
}

// The two-byte decoders write straight into the string's buffer, sized for the worst case
// (three bytes of UTF-8 per input byte for Shift_JIS, per input unit for UTF-16) without
// clearing it first, and give back the length they wrote.
class Output {
public:
    Output(char* buffer, bool& had_errors) : begin_(buffer), out_(buffer), had_errors_(had_errors) {}

    void put(char32_t cp) { out_ = encode(out_, cp); }
    void put_ascii(const std::uint8_t* from, std::size_t n) {
        std::memcpy(out_, from, n);
        out_ += n;
    }
    void error() {
        out_ = encode(out_, kReplacement);
        had_errors_ = true;
    }
    std::size_t size() const { return static_cast<std::size_t>(out_ - begin_); }

private:
    char* begin_;
    char* out_;
    bool& had_errors_;
};

template <bool BigEndian>
DecodedText decode_utf16(std::span<const std::uint8_t> bytes) {
    DecodedText r;
    const std::uint8_t* p = bytes.data();
    const std::size_t n = bytes.size();
    r.text.resize_and_overwrite((n / 2 + n % 2) * 3, [&](char* buffer, std::size_t) {
        Output out(buffer, r.had_errors);
        std::size_t i = 0;
        while (n - i >= 2) {
            const char32_t cu = unit_at<BigEndian>(p + i);
            if (cu < 0xD800 || cu > 0xDFFF) {
                out.put(cu);
                i += 2;
            } else if (cu >= 0xDC00) {
                out.error();
                i += 2;
            } else if (n - i >= 4) {
                const char32_t next = unit_at<BigEndian>(p + i + 2);
                if (next >= 0xDC00 && next <= 0xDFFF) {
                    out.put(0x10000 + ((cu - 0xD800) << 10) + (next - 0xDC00));
                    i += 4;
                } else {
                    // The unit after a lone lead surrogate is decoded on its own.
                    out.error();
                    i += 2;
                }
            } else {
                // A lead surrogate with at most one byte after it: the decoder's end-of-input
                // step reports the pending surrogate and the pending byte as one error.
                out.error();
                i = n;
            }
        }
        if (i < n) out.error();  // odd final byte
        return out.size();
    });
    return r;
}

}  // namespace

void append_utf8(std::string& out, char32_t cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
    put(out, cp);
}

DecodedText decode_shift_jis(std::span<const std::uint8_t> bytes) {
    DecodedText r;
    const std::uint8_t* p = bytes.data();
    const std::size_t n = bytes.size();
    r.text.resize_and_overwrite(n * 3, [&](char* buffer, std::size_t) {
        Output out(buffer, r.had_errors);
        std::size_t i = 0;
        while (i < n) {
            const std::uint8_t b = p[i];
            if (b < 0x80) {
                const std::size_t start = i;
                while (i < n && p[i] < 0x80) ++i;
                out.put_ascii(p + start, i - start);
            } else if (b == 0x80) {
                out.put(0x80);
                ++i;
            } else if (b >= 0xA1 && b <= 0xDF) {
                out.put(0xFF61 + (b - 0xA1u));
                ++i;
            } else if (is_sjis_lead(b)) {
                if (i + 1 == n) {
                    out.error();
                    break;
                }
                const std::uint8_t t = p[i + 1];
                char32_t cp = 0;
                if ((t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFC)) {
                    const std::uint32_t lead_offset = b < 0xA0 ? 0x81 : 0xC1;
                    const std::uint32_t trail_offset = t < 0x7F ? 0x40 : 0x41;
                    const std::uint32_t pointer = (b - lead_offset) * 188 + t - trail_offset;
                    if (pointer >= kEudcFirst && pointer <= kEudcLast) cp = 0xE000 + (pointer - kEudcFirst);
                    else cp = detail::kSjisIndex[pointer];
                }
                if (cp != 0) {
                    out.put(cp);
                    i += 2;
                } else {
                    // An ASCII trail is not swallowed: it is decoded again on its own.
                    out.error();
                    i += t < 0x80 ? 1 : 2;
                }
            } else {
                out.error();  // 0xA0, 0xFD..0xFF
                ++i;
            }
        }
        return out.size();
    });
    return r;
}

DecodedText decode_utf8(std::span<const std::uint8_t> bytes) {
    DecodedText r;
    const std::uint8_t* p = bytes.data();
    const std::size_t n = bytes.size();
    r.text.reserve(n);
    // Well-formed input is copied through in runs; only ill-formed subparts break a run.
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t needed;
        std::uint8_t lower = 0x80;
        std::uint8_t upper = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            needed = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            needed = 2;
            if (b == 0xE0) lower = 0xA0;       // overlong
            else if (b == 0xED) upper = 0x9F;  // surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            needed = 3;
            if (b == 0xF0) lower = 0x90;       // overlong
            else if (b == 0xF4) upper = 0x8F;  // past U+10FFFF
        } else {
            put_run(r.text, p + run, p + i);
            put_error(r);
            run = ++i;
            continue;
        }
        // The lead's own bounds apply to the first continuation byte only.
        std::size_t seen = 0;
        while (seen < needed && i + 1 + seen < n) {
            const std::uint8_t c = p[i + 1 + seen];
            if (c < lower || c > upper) break;
            lower = 0x80;
            upper = 0xBF;
            ++seen;
        }
        if (seen == needed) {
            i += 1 + needed;
            continue;
        }
        // One U+FFFD for the maximal ill-formed subpart; the byte that ended it (if any) is
        // decoded afresh.
        put_run(r.text, p + run, p + i);
        put_error(r);
        i += 1 + seen;
        run = i;
    }
    put_run(r.text, p + run, p + n);
    return r;
}

DecodedText decode_utf16le(std::span<const std::uint8_t> bytes) { return decode_utf16<false>(bytes); }

DecodedText decode_utf16be(std::span<const std::uint8_t> bytes) { return decode_utf16<true>(bytes); }

DecodedText decode_text(std::span<const std::uint8_t> bytes, TextEncoding encoding) {
    switch (encoding) {
        case TextEncoding::ShiftJis: return decode_shift_jis(bytes);
        case TextEncoding::Utf8: return decode_utf8(bytes);
        case TextEncoding::Utf16Le: return decode_utf16le(bytes);
        case TextEncoding::Utf16Be: return decode_utf16be(bytes);
    }
    return decode_utf8(bytes);
}

DecodedText decode_with_bom(std::span<const std::uint8_t> bytes, TextEncoding fallback) {
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
        return decode_utf8(bytes.subspan(3));
    if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return decode_utf16be(bytes.subspan(2));
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return decode_utf16le(bytes.subspan(2));
    return decode_text(bytes, fallback);
}

bool is_unicode_white_space(char32_t cp) {
    if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
    switch (cp) {
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
        case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string trim_end_white_space(std::string_view utf8) {
    auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(utf8[at]); };
    auto is_cont = [&](std::size_t at) { return (byte(at) & 0xC0) == 0x80; };
    std::size_t end = utf8.size();
    // Every white-space character is at most three bytes long, so only the one-, two- and
    // three-byte forms are looked at; a lead byte before the continuations marks where the
    // character starts whatever precedes it.
    while (end > 0) {
        char32_t cp;
        std::size_t len;
        if (byte(end - 1) < 0x80) {
            cp = byte(end - 1);
            len = 1;
        } else if (!is_cont(end - 1)) {
            break;
        } else if (end >= 2 && byte(end - 2) >= 0xC2 && byte(end - 2) <= 0xDF) {
            cp = static_cast<char32_t>((byte(end - 2) & 0x1F) << 6 | (byte(end - 1) & 0x3F));
            len = 2;
        } else if (end >= 3 && is_cont(end - 2) && byte(end - 3) >= 0xE0 && byte(end - 3) <= 0xEF) {
            cp = static_cast<char32_t>((byte(end - 3) & 0x0F) << 12 | (byte(end - 2) & 0x3F) << 6 |
                                       (byte(end - 1) & 0x3F));
            len = 3;
        } else {
            break;
        }
        // A three-byte form below U+0800 is overlong and stays; surrogates are never white
        // space, so whatever is trimmed was well formed.
        if (!is_unicode_white_space(cp) || (len == 3 && cp < 0x800)) break;
        end -= len;
    }
    return std::string(utf8.substr(0, end));
}

}  // namespace vantrel
