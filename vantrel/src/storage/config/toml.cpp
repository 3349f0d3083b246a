#include "vantrel/storage/config/toml.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "vantrel/base/toml_text.hpp"

namespace vantrel {

namespace {

bool is_non_ascii(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// The code point of the UTF-8 sequence at t[i], and its length; none for a malformed one
// (overlong, a surrogate, past U+10FFFF, cut short).
std::optional<std::pair<char32_t, std::size_t>> code_point_at(std::string_view t, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(t[i + k]); };
    const unsigned char lead = b(0);
    std::size_t n = 0;
    char32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) n = 2, cp = lead & 0x1Fu;
    else if (lead >= 0xE0 && lead <= 0xEF) n = 3, cp = lead & 0x0Fu;
    else if (lead >= 0xF0 && lead <= 0xF4) n = 4, cp = lead & 0x07u;
    else return std::nullopt;
    if (t.size() - i < n) return std::nullopt;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(k) & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b(k) & 0x3Fu);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return std::nullopt;
    return std::pair{cp, n};
}

// The same document in ASCII alone. The packaged reader (toml++ 3.3) tests characters for
// white space in places that a malformed document (and one valid form: a line-ending
// backslash of a multi-line string followed by a non-ASCII character) can bring any character
// to, and for most characters from U+00A1 up that test reaches code marked unreachable:
// undefined behaviour. TOML allows non-ASCII characters only in strings and comments, so
// strings get them as \u escapes (a literal string becomes the basic string of the same
// value), comments lose them, and anywhere else they become "?", which TOML never allows
// there. Valid documents keep their meaning; invalid ones stay invalid.
std::expected<std::string, std::string> ascii_document(std::string_view t) {
    enum class In { Text, Comment, Basic, Literal, MultiBasic, MultiLiteral };
    In in = In::Text;
    std::string out;
    out.reserve(t.size() + t.size() / 4);
    std::size_t i = t.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    std::size_t line = 1;
    const auto run_of = [&](char q) {
        std::size_t n = 0;
        while (i + n < t.size() && t[i + n] == q) ++n;
        return n;
    };
    const auto literal_has_non_ascii = [&](bool multi) {
        for (std::size_t k = i + (multi ? 3 : 1); k < t.size(); ++k) {
            if (is_non_ascii(t[k])) return true;
            if (!multi && (t[k] == '\'' || t[k] == '\n')) return false;
            if (multi && t.substr(k).starts_with("'''")) return false;
        }
        return false;
    };
    bool converted = false;  // the literal string being read is written as a basic string
    while (i < t.size()) {
        const char c = t[i];
        if (is_non_ascii(c)) {
            const auto cp = code_point_at(t, i);
            if (!cp) return std::unexpected(fmt::format("invalid UTF-8 on line {}", line));
            i += cp->second;
            switch (in) {
            case In::Text: out += '?'; break;
            case In::Comment: break;
            default:
                out += cp->first > 0xFFFF ? fmt::format("\\U{:08X}", static_cast<std::uint32_t>(cp->first))
                                          : fmt::format("\\u{:04X}", static_cast<std::uint32_t>(cp->first));
            }
            continue;
        }
        if (c == '\n') ++line;
        switch (in) {
        case In::Text:
            if (c == '#') {
                in = In::Comment;
            } else if (c == '"' || c == '\'') {
                const bool multi = run_of(c) >= 3;
                in = c == '"' ? (multi ? In::MultiBasic : In::Basic) : (multi ? In::MultiLiteral : In::Literal);
                converted = c == '\'' && literal_has_non_ascii(multi);
                out.append(multi ? 3 : 1, converted ? '"' : c);
                i += multi ? 3 : 1;
                continue;
            }
            break;
        case In::Comment:
            if (c == '\n') in = In::Text;
            break;
        case In::Basic:
        case In::MultiBasic:
            if (c == '\\') {
                out += c;
                ++i;
                // An escaped non-ASCII character is no escape TOML knows: keep it one.
                if (i < t.size() && is_non_ascii(t[i])) {
                    out += '?';
                    const auto cp = code_point_at(t, i);
                    if (!cp) return std::unexpected(fmt::format("invalid UTF-8 on line {}", line));
                    i += cp->second;
                } else if (i < t.size()) {
                    if (t[i] == '\n') ++line;
                    out += t[i++];
                }
                continue;
            }
            if (in == In::Basic) {
                if (c == '"' || c == '\n') in = In::Text;
                break;
            }
            if (c == '"') {
                // Up to two quotes next to the closing three belong to the string.
                const std::size_t n = std::min<std::size_t>(run_of(c), 5);
                out.append(n, '"');
                i += n;
                if (n >= 3) in = In::Text;
                continue;
            }
            break;
        case In::Literal:
            if (c == '\'' || c == '\n') {
                in = In::Text;
                out += c == '\'' && converted ? '"' : c;
                ++i;
                continue;
            }
            if (converted && (c == '\\' || c == '"')) out += '\\';
            break;
        case In::MultiLiteral:
            if (c == '\'') {
                const std::size_t n = std::min<std::size_t>(run_of(c), 5);
                i += n;
                if (n < 3) {
                    out.append(n, '\'');
                    continue;
                }
                out.append(n - 3, '\'');
                out.append(3, converted ? '"' : '\'');
                in = In::Text;
                continue;
            }
            if (converted && (c == '\\' || c == '"')) out += '\\';
            break;
        }
        out += c;
        ++i;
    }
    return out;
}

}  // namespace

std::expected<toml::table, std::string> parse_toml(std::string_view text) {
    std::string ascii;
    if (std::any_of(text.begin(), text.end(), is_non_ascii)) {
        auto converted = ascii_document(text);
        if (!converted) return std::unexpected(std::move(converted.error()));
        ascii = std::move(*converted);
        text = ascii;
    }
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& e) {
        return std::unexpected(std::string(e.description()));
    }
}

namespace {

// The packaged writer (toml++ 3.3) is not used: it writes strings that hold line breaks in
// forms that do not read back (a multi-line string whose value begins with a line break loses
// it), and to decide whether an array fits on a line it takes log10 of every float (undefined
// behaviour for one between 0 and 1) and negates every integer (undefined for the smallest).
// This writer lays documents out the way it did, with every string a basic string with
// escapes, every array and inline table on one line, and floats in their shortest exact form.

std::string string_text(std::string_view s) {
    std::string out = "\"";
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if ((c < 0x20 && c != '\t') || c == 0x7F) out += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
            else out += ch;
        }
    }
    out += '"';
    return out;
}

bool is_section_array(const toml::node& n) {
    const toml::array* a = n.as_array();
    return a && a->is_array_of_tables() && !a->get(0)->as_table()->is_inline();
}

bool is_section(const toml::node& n) {
    const toml::table* t = n.as_table();
    return (t && !t->is_inline()) || is_section_array(n);
}

template <class T>
std::string streamed(const T& v) {
    std::ostringstream out;
    out << v;
    return out.str();
}

std::string inline_text(const toml::node& value) {
    if (const toml::table* t = value.as_table()) {
        if (t->empty()) return "{}";
        std::string out = "{ ";
        bool first = true;
        for (const auto& [k, v] : *t) {
            if (!first) out += ", ";
            first = false;
            out += toml_key_text(k.str()) + " = " + inline_text(v);
        }
        return out + " }";
    }
    if (const toml::array* a = value.as_array()) {
        if (a->empty()) return "[]";
        std::string out = "[ ";
        for (std::size_t i = 0; i < a->size(); ++i) {
            if (i) out += ", ";
            out += inline_text(*a->get(i));
        }
        return out + " ]";
    }
    if (const auto* s = value.as_string()) return string_text(s->get());
    if (const auto* i = value.as_integer()) return std::to_string(i->get());
    if (const auto* f = value.as_floating_point()) return toml_float_text(f->get());
    if (const auto* b = value.as_boolean()) return b->get() ? "true" : "false";
    if (const auto* d = value.as_date()) return streamed(d->get());
    if (const auto* t = value.as_time()) return streamed(t->get());
    if (const auto* dt = value.as_date_time()) return streamed(dt->get());
    return {};
}

struct DocumentWriter {
    std::string out;
    bool at_line_start = true;  // nothing written on the current line
    bool section_gap = false;   // a blank line before the next section header
    std::vector<std::string> path;

    void line(std::string_view text, int indent) {
        if (!at_line_start) out += '\n';
        out.append(static_cast<std::size_t>(std::max(indent, 0)) * 4, ' ');
        out += text;
        at_line_start = false;
    }
    void header(std::string_view open, std::string_view close, int indent) {
        if (section_gap) out += "\n\n", at_line_start = true;
        std::string text(open);
        for (std::size_t i = 0; i < path.size(); ++i) text += (i ? "." : "") + path[i];
        text += close;
        line(text, indent);
        section_gap = true;
    }
    void table(const toml::table& t, int indent) {
        for (const auto& [k, v] : t) {
            if (is_section(v)) continue;
            line(toml_key_text(k.str()) + " = " + inline_text(v), indent);
            section_gap = true;
        }
        for (const auto& [k, v] : t) {
            const toml::table* child = v.as_table();
            if (!child || child->is_inline()) continue;
            // A table of sections alone needs no header of its own.
            const bool headed = child->empty() || !std::all_of(child->begin(), child->end(),
                                                                [](const auto& kv) { return is_section(kv.second); });
            path.push_back(toml_key_text(k.str()));
            if (headed) header("[", "]", indent + 1);
            table(*child, headed ? indent + 1 : indent);
            path.pop_back();
        }
        for (const auto& [k, v] : t) {
            if (!is_section_array(v)) continue;
            path.push_back(toml_key_text(k.str()));
            for (const toml::node& element : *v.as_array()) {
                header("[[", "]]", indent + 1);
                table(*element.as_table(), indent + 1);
            }
            path.pop_back();
        }
    }
};

}  // namespace

std::string toml_value_text(const toml::node& value) { return inline_text(value); }

std::string toml_document_text(const toml::table& table) {
    DocumentWriter w;
    // The root's own sections stand at the left edge, the ones within them indented.
    w.table(table, -1);
    if (!w.out.empty()) w.out += '\n';
    return w.out;
}

std::string toml_key_text(std::string_view key) {
    const bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-';
    });
    if (bare) return std::string(key);
    return toml_value_text(toml::value<std::string>(std::string(key)));
}

bool same_toml_value(const toml::node& a, const toml::node& b) {
    if (a.type() != b.type()) return false;
    if (const toml::table* ta = a.as_table()) {
        const toml::table& tb = *b.as_table();
        if (ta->size() != tb.size()) return false;
        for (const auto& [key, value] : *ta) {
            const toml::node* other = tb.get(key.str());
            if (!other || !same_toml_value(value, *other)) return false;
        }
        return true;
    }
    if (const toml::array* aa = a.as_array()) {
        const toml::array& ab = *b.as_array();
        if (aa->size() != ab.size()) return false;
        for (std::size_t i = 0; i < aa->size(); ++i)
            if (!same_toml_value(*aa->get(i), *ab.get(i))) return false;
        return true;
    }
    if (const auto* fa = a.as_floating_point()) {
        const double x = fa->get();
        const double y = b.as_floating_point()->get();
        return x == y || (std::isnan(x) && std::isnan(y));
    }
    if (const auto* s = a.as_string()) return s->get() == b.as_string()->get();
    if (const auto* i = a.as_integer()) return i->get() == b.as_integer()->get();
    if (const auto* x = a.as_boolean()) return x->get() == b.as_boolean()->get();
    if (const auto* d = a.as_date()) return d->get() == b.as_date()->get();
    if (const auto* t = a.as_time()) return t->get() == b.as_time()->get();
    if (const auto* dt = a.as_date_time()) return dt->get() == b.as_date_time()->get();
    return false;
}

}  // namespace vantrel
