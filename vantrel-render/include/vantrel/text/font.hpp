#pragma once
// Fonts: fallback chains of parsed fonts, the TextFont interface the layout draws through, and
// the glyph metrics that layout, measurement and the translated parts share.
//
// The rasteriser stays behind FontFace: nothing here names it, so a build without it needs
// only another FontFace.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::text {

// One glyph at one size. Rows top first; 0 no ink, 255 full ink. In canvas coordinates with the
// baseline on row b, the top row is b − ymin − height: the ink spans −(ymin + height) .. −ymin
// relative to the baseline.
struct GlyphRaster {
    std::vector<std::uint8_t> coverage;
    std::uint32_t width = 0;
    std::uint32_t height = 0;  // 0 for glyphs without ink
    float advance = 0.0f;      // px the pen moves, unrounded
    std::int32_t xmin = 0;     // px from the pen to the left column
    std::int32_t ymin = 0;     // px from the baseline up to the bottom edge
};

// The widest and tallest glyph raster a font gives: the layout's largest size at the largest
// canvas multiple (1024 px, so 4 em at the largest size). A glyph whose outline would
// rasterise past it on either side is refused before any memory is taken for it: it comes
// back without ink, its advance kept, and its font notes the refusal (`refused_glyphs`).
inline constexpr std::uint32_t kLargestGlyphSide = 1024;

// Ascent and descent in px; descent is negative (below the baseline).
struct LineMetrics {
    float ascent = 0.0f;
    float descent = 0.0f;
    bool operator==(const LineMetrics&) const = default;
};

// What the layout and the text renderer draw through. Immutable, used from several threads at
// once. Sizes are in px per em.
class TextFont {
public:
    virtual ~TextFont() = default;
    virtual LineMetrics line_metrics(float size) const = 0;
    virtual GlyphRaster rasterize_glyph(char32_t ch, float size) const = 0;
    virtual float char_advance(char32_t ch, float size) const = 0;
};

// The horizontal line metrics of a font file, in font units.
struct HorizontalMetrics {
    float ascent = 0.0f;
    float descent = 0.0f;
    float units_per_em = 1000.0f;
};

// One parsed font file: the rasteriser's font object. Glyph index 0 is the missing glyph.
// Implementations are immutable to their users and safe to call from several threads at once.
class FontFace {
public:
    virtual ~FontFace() = default;
    virtual std::uint32_t glyph_index(char32_t ch) const = 0;  // 0 when the font lacks ch
    virtual std::optional<HorizontalMetrics> horizontal_metrics() const = 0;
    virtual GlyphRaster rasterize(std::uint32_t glyph, float size) const = 0;
    virtual float advance(std::uint32_t glyph, float size) const = 0;
    // The first glyph refused for its size and how many were, naming the font; none while
    // every glyph fitted kLargestGlyphSide.
    virtual std::optional<std::string> refused_glyphs() const { return std::nullopt; }
};

// The font a character is drawn with: its position in the chain, and the character drawn (the
// character itself, or the plain vowel of a macron vowel no font holds).
struct FontChoice {
    std::size_t font = 0;
    char32_t ch = 0;
    bool operator==(const FontChoice&) const = default;
};

// An ordered fallback list of shared fonts; the first is the primary font and the only source
// of line metrics. Never empty. Copies share the fonts.
class FontChain final : public TextFont {
public:
    // `fonts` must not be empty.
    explicit FontChain(std::vector<std::shared_ptr<const FontFace>> fonts);

    const std::vector<std::shared_ptr<const FontFace>>& fonts() const { return fonts_; }

    LineMetrics line_metrics(float size) const override;
    GlyphRaster rasterize_glyph(char32_t ch, float size) const override;
    float char_advance(char32_t ch, float size) const override;
    // The refusals of the chain's fonts, one line per font that refused a glyph, in order.
    std::vector<std::string> refused_glyphs() const;

private:
    std::vector<std::shared_ptr<const FontFace>> fonts_;
};

// The failure of loading fonts.
struct FontError {
    enum class Kind { Parse, Read, NoFont };
    Kind kind = Kind::NoFont;
    std::string message;          // Parse: the rasteriser's text; Read: the system's error
    std::filesystem::path path;   // Read only

    static FontError parse(std::string message) { return {Kind::Parse, std::move(message), {}}; }
    static FontError read(std::filesystem::path path, std::string message) {
        return {Kind::Read, std::move(message), std::move(path)};
    }
    static FontError no_font() { return {}; }
};

// "font: {}", "reading font {path}: {error}", "no font given".
std::string to_string(const FontError& e);

// A chain of the one font parsed from a whole file image. The bytes are copied; `name` is what
// the font's messages call it (a file's fonts are "font {path}").
std::expected<FontChain, FontError> font_from_bytes(std::span<const std::uint8_t> bytes,
                                                    std::string_view name = "the font");
std::expected<FontChain, FontError> load_font_file(const std::filesystem::path& path);
// The files in order, as one chain; the first failure is returned and the fonts loaded before
// it are released. An empty list is FontError::NoFont.
std::expected<FontChain, FontError> load_fonts(std::span<const std::filesystem::path> paths);
// The primary chain's fonts followed by the fallback chain's, shared.
FontChain chain_fonts(const FontChain& primary, const FontChain& fallback);

// The bytes of the built-in M+ 2 Medium font (an OpenType font with CFF outlines).
std::span<const std::uint8_t> builtin_font_bytes();
// The built-in chain, parsed once on first use; a failure is kept as its display text.
const std::expected<FontChain, std::string>& builtin_chain();

FontChoice font_for_char(const FontChain& chain, char32_t ch);

// h100('H') / 100, or 1.0 when 'H' has no rows at 100 px.
float cap_height_ratio(const TextFont& font);
// More characters at or above U+3000 than below it, whitespace counting on neither side.
bool is_mostly_cjk(std::string_view text);

struct InkBounds {
    float top = 0.0f;
    float bottom = 0.0f;
    bool operator==(const InkBounds&) const = default;
};

// The vertical ink extent of a block of lines at `size`, relative to the first baseline;
// (0, 0) when no glyph has ink. `line_height` is a factor of the size.
InkBounds block_ink_bounds(const TextFont& font, std::span<const std::string_view> lines,
                           std::optional<float> line_height, float size);
// The y of the first baseline, in px from the top of the box; the available height starts one
// pixel below the box's top edge.
float line_placement(const TextFont& font, std::string_view text,
                     std::span<const std::string_view> lines, std::optional<float> line_height,
                     bool steady_baseline, float available_height, float size);

// The characters of UTF-8 text; each byte of a malformed sequence reads as U+FFFD.
std::vector<char32_t> decode_utf8(std::string_view text);

}  // namespace vantrel::text
