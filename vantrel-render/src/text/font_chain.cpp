// Font chains, the choice of font per character, font loading and the shared glyph metrics.

#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>
#include <utility>

#include "text/freetype_face.hpp"
#include "vantrel/text/font.hpp"

namespace vantrel::text {
namespace {

// Macron vowels, drawn as their plain vowel when no font holds them.
char32_t plain_vowel(char32_t ch) {
    // Returns 0 for other characters, which font_for_char takes as having no plain form.
    switch (ch) {
        case 0x0100: return U'A';
        case 0x0101: return U'a';
        case 0x0112: return U'E';
        case 0x0113: return U'e';
        case 0x012A: return U'I';
        case 0x012B: return U'i';
        case 0x014C: return U'O';
        case 0x014D: return U'o';
        case 0x016A: return U'U';
        case 0x016B: return U'u';
        default: return 0;
    }
}

bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Starting value for the bounds search: top begins at the largest float and bottom at its
// negative, so the first glyph with ink replaces both.
constexpr float kLargest = std::numeric_limits<float>::max();

}  // namespace

FontChain::FontChain(std::vector<std::shared_ptr<const FontFace>> fonts) : fonts_(std::move(fonts)) {
    // The first font serves as the last resort for glyphs and as the source of line metrics, so a
    // chain needs at least one.
    assert(!fonts_.empty());
}

// Picks the font and the character to draw. The whole chain is searched for the exact character
// before a plain vowel is tried, so ā in the second font wins over a plain a in the first. Glyph
// index 0 means that a font lacks the character.
FontChoice font_for_char(const FontChain& chain, char32_t ch) {
    const auto& fonts = chain.fonts();
    for (std::size_t i = 0; i < fonts.size(); ++i)
        if (fonts[i]->glyph_index(ch) != 0) return {i, ch};
    if (const char32_t plain = plain_vowel(ch))
        for (std::size_t i = 0; i < fonts.size(); ++i)
            if (fonts[i]->glyph_index(plain) != 0) return {i, plain};
    // Nothing fits: the first font then draws its glyph 0, the missing-glyph shape.
    return {0, ch};
}

// Taken from the first font alone, so line spacing does not change when a fallback font supplies a
// character. An ascent of 800 at 1000 units per em and size 20 gives 16; descent is negative below
// the baseline.
LineMetrics FontChain::line_metrics(float size) const {
    if (const auto m = fonts_.front()->horizontal_metrics())
        return {m->ascent * size / m->units_per_em, m->descent * size / m->units_per_em};
    return {0.8f * size, -0.2f * size};
}

GlyphRaster FontChain::rasterize_glyph(char32_t ch, float size) const {
    const FontChoice choice = font_for_char(*this, ch);
    const FontFace& face = *fonts_[choice.font];
    // The chosen character may be the plain vowel, so the index is looked up for choice.ch, not
    // for ch.
    return face.rasterize(face.glyph_index(choice.ch), size);
}

// Chooses the font just as rasterize_glyph does, so the advance belongs to the glyph that is
// drawn.
float FontChain::char_advance(char32_t ch, float size) const {
    const FontChoice choice = font_for_char(*this, ch);
    const FontFace& face = *fonts_[choice.font];
    return face.advance(face.glyph_index(choice.ch), size);
}

std::vector<std::string> FontChain::refused_glyphs() const {
    std::vector<std::string> out;
    for (const auto& face : fonts_)
        if (auto line = face->refused_glyphs()) out.push_back(std::move(*line));
    return out;
}

std::string to_string(const FontError& e) {
    switch (e.kind) {
        case FontError::Kind::Parse: return "font: " + e.message;
        case FontError::Kind::Read: return "reading font " + e.path.string() + ": " + e.message;
        case FontError::Kind::NoFont: break;
    }
    return "no font given";
}

// The bytes are copied for the parser, so the caller's span need not outlive the call.
std::expected<FontChain, FontError> font_from_bytes(std::span<const std::uint8_t> bytes, std::string_view name) {
    auto face = parse_font_face(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), std::string(name));
    if (!face) return std::unexpected(FontError::parse(std::move(face.error())));
    return FontChain({std::move(*face)});
}

std::expected<FontChain, FontError> load_font_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(FontError::read(path, std::generic_category().message(errno)));
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching the end of the file does not set bad, so this catches real read errors.
    if (in.bad()) return std::unexpected(FontError::read(path, std::generic_category().message(errno)));
    auto face = parse_font_face(std::move(bytes), "font " + path.string());
    if (!face) return std::unexpected(FontError::parse(std::move(face.error())));
    return FontChain({std::move(*face)});
}

// The order of the paths is the order in which the fonts are searched. The first file that fails
// ends the whole load with its error, so a chain is not silently shortened.
std::expected<FontChain, FontError> load_fonts(std::span<const std::filesystem::path> paths) {
    if (paths.empty()) return std::unexpected(FontError::no_font());
    std::vector<std::shared_ptr<const FontFace>> fonts;
    for (const auto& path : paths) {
        auto chain = load_font_file(path);
        if (!chain) return std::unexpected(std::move(chain.error()));  // `fonts` is released here
        fonts.insert(fonts.end(), chain->fonts().begin(), chain->fonts().end());
    }
    return FontChain(std::move(fonts));
}

// The new chain shares the faces of both, with the primary's searched first.
FontChain chain_fonts(const FontChain& primary, const FontChain& fallback) {
    std::vector<std::shared_ptr<const FontFace>> fonts = primary.fonts();
    fonts.insert(fonts.end(), fallback.fonts().begin(), fallback.fonts().end());
    return FontChain(std::move(fonts));
}

const std::expected<FontChain, std::string>& builtin_chain() {
    // Parsed once, on the first call; a failure is kept as well and returned to later callers.
    static const std::expected<FontChain, std::string> chain = []() -> std::expected<FontChain, std::string> {
        auto parsed = font_from_bytes(builtin_font_bytes(), "the built-in font");
        if (!parsed) return std::unexpected(to_string(parsed.error()));
        return std::move(*parsed);
    }();
    return chain;
}

float cap_height_ratio(const TextFont& font) {
    const GlyphRaster h = font.rasterize_glyph(U'H', 100.0f);
    // Without a visible H the ratio falls back to 1, which keeps it above zero for code that
    // divides by it.
    if (h.height == 0) return 1.0f;
    return static_cast<float>(h.height) / 100.0f;
}

bool is_mostly_cjk(std::string_view text) {
    std::size_t wide = 0;
    std::size_t narrow = 0;
    for (char32_t c : decode_utf8(text)) {
        // Spaces are passed over first, otherwise the ideographic space U+3000 would count as
        // wide.
        if (is_space(c)) continue;
        if (c >= 0x3000) ++wide;
        else ++narrow;
    }
    // A tie counts as not CJK: one wide and one narrow character give false.
    return wide > narrow;
}

// Gives the highest and lowest ink of a block, with y downward and the first baseline at 0, so ink
// above that baseline is negative. Example: with an advance of 24, a glyph of ymin -4 and height
// 18 on the second line spans 24 - 14 = 10 to 24 + 4 = 28.
InkBounds block_ink_bounds(const TextFont& font, std::span<const std::string_view> lines,
                           std::optional<float> line_height, float size) {
    float advance;
    if (line_height) {
        advance = *line_height * size;
    } else {
        const LineMetrics m = font.line_metrics(size);
        // Descent is negative, so subtracting it adds the depth below the baseline.
        advance = m.ascent - m.descent;
    }
    float top = kLargest;
    float bottom = -kLargest;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const float y = static_cast<float>(k) * advance;
        for (char32_t c : decode_utf8(lines[k])) {
            const GlyphRaster g = font.rasterize_glyph(c, size);
            // Glyphs without ink, such as spaces, must not widen the bounds.
            if (g.height == 0) continue;
            // In 64 bits: ymin + height cannot overflow before the float conversion.
            top = std::fmin(top, y - static_cast<float>(std::int64_t{g.ymin} + g.height));
            bottom = std::fmax(bottom, y - static_cast<float>(g.ymin));
        }
    }
    // No ink at all leaves top above bottom; zero bounds replace the huge starting values.
    if (top > bottom) return {0.0f, 0.0f};
    return {top, bottom};
}

// Returns the first baseline's y that centres the reference bounds in the available height, plus
// 1. A steady baseline measures fixed glyphs instead of the text, so labels with and without
// descenders line up.
float line_placement(const TextFont& font, std::string_view text,
                     std::span<const std::string_view> lines, std::optional<float> line_height,
                     bool steady_baseline, float available_height, float size) {
    InkBounds ref;
    if (steady_baseline && is_mostly_cjk(text)) {
        // One full-height ideograph stands for CJK text, whose characters share nearly the same
        // box.
        const GlyphRaster g = font.rasterize_glyph(U'\u56FD', size);
        ref = {-static_cast<float>(std::int64_t{g.ymin} + g.height), -static_cast<float>(g.ymin)};
    } else if (steady_baseline) {
        // The top of H and the bottom of p span the usual height of Latin text, whichever letters
        // the label has.
        const GlyphRaster h = font.rasterize_glyph(U'H', size);
        const GlyphRaster p = font.rasterize_glyph(U'p', size);
        ref = {-static_cast<float>(std::int64_t{h.ymin} + h.height), -static_cast<float>(p.ymin)};
    } else {
        ref = block_ink_bounds(font, lines, line_height, size);
    }
    // With a height of 40, top -14 and bottom 4, this gives (40 - 18) × 0.5 + 1 + 14 = 26, and the
    // ink covers 12 to 30.
    return (available_height - (ref.bottom - ref.top)) * 0.5f + 1.0f - ref.top;
}

// Decodes without failing: a byte that starts no valid sequence becomes U+FFFD, and decoding
// resumes at the next byte.
std::vector<char32_t> decode_utf8(std::string_view text) {
    std::vector<char32_t> out;
    // A code point takes at least one byte, so this is enough for the whole result.
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned b = s[i];
        std::size_t len = 0;
        char32_t c = 0;
        char32_t min = 0;
        if (b < 0x80) { out.push_back(b); ++i; continue; }
        // C0 and C1 are left out because they could only start overlong forms; they fall through
        // with len = 0 and are rejected.
        if (b >= 0xC2 && b <= 0xDF) { len = 2; c = b & 0x1F; min = 0x80; }
        else if (b >= 0xE0 && b <= 0xEF) { len = 3; c = b & 0x0F; min = 0x800; }
        else if (b >= 0xF0 && b <= 0xF4) { len = 4; c = b & 0x07; min = 0x10000; }
        // Compares with the bytes left, so a sequence cut off at the end is not read past the
        // text.
        bool ok = len != 0 && n - i >= len;
        for (std::size_t k = 1; ok && k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) ok = false;
            else c = (c << 6) | (s[i + k] & 0x3F);
        }
        // Rejects overlong forms, surrogates and values beyond Unicode: E0 80 80 decodes to 0,
        // below its minimum of 0x800.
        if (ok && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
        // Skips one byte rather than the expected length, so valid text after a broken sequence
        // survives: E2 82 41 gives two U+FFFD and then A.
        if (!ok) { out.push_back(0xFFFD); ++i; continue; }
        out.push_back(c);
        i += len;
    }
    return out;
}

}  // namespace vantrel::text
