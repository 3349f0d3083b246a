#pragma once
// Text decoders for the game's strings and for disc, sheet and cabinet names: Shift_JIS,
// UTF-8, UTF-16LE and UTF-16BE, each as the WHATWG Encoding Standard defines its decoder.
// Malformed sequences become U+FFFD; the result says whether any did.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vantrel {

enum class TextEncoding { ShiftJis, Utf8, Utf16Le, Utf16Be };

struct DecodedText {
    std::string text;     // UTF-8
    bool had_errors = false;
};

// Each decoder takes the bytes as they are: a leading byte-order mark stays as U+FEFF.
DecodedText decode_shift_jis(std::span<const std::uint8_t> bytes);
DecodedText decode_utf8(std::span<const std::uint8_t> bytes);
DecodedText decode_utf16le(std::span<const std::uint8_t> bytes);
DecodedText decode_utf16be(std::span<const std::uint8_t> bytes);
DecodedText decode_text(std::span<const std::uint8_t> bytes, TextEncoding encoding);

// The Encoding Standard's "decode": a leading byte-order mark (EF BB BF, FF FE, FE FF) picks
// the encoding and is dropped; without one the fallback encoding is used.
DecodedText decode_with_bom(std::span<const std::uint8_t> bytes, TextEncoding fallback);

// Appends the UTF-8 form of a code point (U+FFFD for a surrogate or a value past U+10FFFF).
void append_utf8(std::string& out, char32_t cp);

// True for the characters with the Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);
// The text without trailing characters that have the White_Space property.
std::string trim_end_white_space(std::string_view utf8);

}  // namespace vantrel
