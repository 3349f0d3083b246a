#include "vantrel/config/toml.hpp"

#include <optional>

#include <fmt/format.h>

namespace vantrel {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_non_ascii(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// Where a non-ASCII character stands outside any string or comment, or right after the white
// space that a line-ending backslash of a multi-line basic string trims: the places where the
// parser tests it for white space. Tracks strings and comments only as far as that needs; a
// text that is malformed in other ways is left to the parser.
std::optional<std::size_t> unsafe_character(std::string_view t) {
    enum class In { Text, Comment, Basic, Literal, MultiBasic, MultiLiteral };
    In in = In::Text;
    std::size_t i = t.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    const auto run_of = [&](char q) {
        std::size_t n = 0;
        while (i + n < t.size() && t[i + n] == q) ++n;
        return n;
    };
    while (i < t.size()) {
        const char c = t[i];
        switch (in) {
        case In::Text:
            if (is_non_ascii(c)) return i;
            if (c == '#') in = In::Comment;
            else if (c == '"' || c == '\'') {
                const bool multi = run_of(c) >= 3;
                in = c == '"' ? (multi ? In::MultiBasic : In::Basic) : (multi ? In::MultiLiteral : In::Literal);
                i += multi ? 3 : 1;
                continue;
            }
            break;
        case In::Comment:
            if (c == '\n') in = In::Text;
            break;
        case In::Basic:
            if (c == '\\') {
                i += 2;
                continue;
            }
            if (c == '"' || c == '\n') in = In::Text;
            break;
        case In::Literal:
            if (c == '\'' || c == '\n') in = In::Text;
            break;
        case In::MultiBasic:
            if (c == '\\') {
                ++i;
                if (i < t.size() && is_space(t[i])) {
                    while (i < t.size() && is_space(t[i])) ++i;
                    if (i < t.size() && is_non_ascii(t[i])) return i;
                } else {
                    ++i;
                }
                continue;
            }
            [[fallthrough]];
        case In::MultiLiteral:
            if (c == (in == In::MultiBasic ? '"' : '\'')) {
                // Up to two quotes next to the closing three belong to the string.
                const std::size_t n = run_of(c);
                i += n;
                if (n >= 3) in = In::Text;
                continue;
            }
            break;
        }
        ++i;
    }
    return std::nullopt;
}

}  // namespace

std::expected<toml::table, std::string> parse_toml(std::string_view text) {
    if (const auto at = unsafe_character(text)) {
        std::size_t line = 1;
        for (std::size_t k = 0; k < *at; ++k) line += text[k] == '\n';
        return std::unexpected(fmt::format("unexpected character on line {}", line));
    }
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& e) {
        return std::unexpected(std::string(e.description()));
    }
}

}  // namespace vantrel
