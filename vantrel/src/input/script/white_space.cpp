/*
 * Splits text at Unicode white space, decoded straight from UTF-8, and trims with the same scan.
 * The results are views into the caller's text, which must outlive them.
 */
#include "input/script/white_space.hpp"

#include <cstdint>

#include "vantrel/formats/text_decode.hpp"

namespace vantrel::script {

namespace {

// The length of the white-space character starting at `i`, or 0. Only the one- to three-byte
// forms can be white space; malformed bytes never are.
std::size_t white_space_at(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t c = b(i);
    if (c < 0x80) return is_unicode_white_space(c) ? 1 : 0;
    if ((c & 0xE0) == 0xC0 && i + 1 < s.size() && (b(i + 1) & 0xC0) == 0x80) {
        const char32_t cp = (char32_t{c} & 0x1F) << 6 | (b(i + 1) & 0x3F);
        // The lower bound rejects overlong forms: C0 A0 would decode to 0x20, a space. C2 A0 gives
        // 0xA0 and counts as two bytes.
        return cp >= 0x80 && is_unicode_white_space(cp) ? 2 : 0;
    }
    if ((c & 0xF0) == 0xE0 && i + 2 < s.size() && (b(i + 1) & 0xC0) == 0x80 && (b(i + 2) & 0xC0) == 0x80) {
        const char32_t cp = (char32_t{c} & 0x0F) << 12 | char32_t(b(i + 1) & 0x3F) << 6 | (b(i + 2) & 0x3F);
        // The same rule for three bytes: E3 80 80 gives 0x3000 and is accepted, E0 80 A0 gives
        // 0x20 and is refused.
        return cp >= 0x800 && is_unicode_white_space(cp) ? 3 : 0;
    }
    return 0;
}

}  // namespace

void split_unicode_white_space(std::string_view text, std::vector<std::string_view>& words) {
    words.clear();
    std::size_t i = 0, word = 0;
    bool in_word = false;
    while (i < text.size()) {
        const std::size_t w = white_space_at(text, i);
        if (w == 0) {
            if (!in_word) word = i, in_word = true;
            // Single-byte steps are enough, since a continuation byte fits neither lead pattern
            // and cannot start a match inside a character.
            ++i;
            continue;
        }
        if (in_word) words.push_back(text.substr(word, i - word)), in_word = false;
        i += w;
    }
    if (in_word) words.push_back(text.substr(word));
}

std::string_view trim_unicode_white_space(std::string_view text) {
    std::vector<std::string_view> words;
    split_unicode_white_space(text, words);
    if (words.empty()) return {};
    // Spans from the first word to the last, so white space between words is kept.
    const char* begin = words.front().data();
    const char* end = words.back().data() + words.back().size();
    return {begin, static_cast<std::size_t>(end - begin)};
}

}  // namespace vantrel::script
