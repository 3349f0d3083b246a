#pragma once
// Applying a language to the sprite bank: the catalogue's English overrides rasterised into
// translated parts, and the body and display text renderers, installed together; the variant
// that only builds the parts (for the interface-text worker); and the default body font.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "vantrel/base/error.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/storage/settings/settings.hpp"
#include "vantrel/sprites/sprite_bank.hpp"
#include "vantrel/text/font.hpp"
#include "vantrel/text/translated_part.hpp"

namespace vantrel::locale {

// What the install reads of the settings, filled by the App; never changed here.
struct TranslationSettings {
    std::string lang;
    std::optional<std::filesystem::path> locale_dir;
    std::optional<std::filesystem::path> font;          // a path list (font_paths.hpp)
    std::optional<std::filesystem::path> display_font;  // a path list
    std::uint64_t multiple = 1;                         // the canvas multiple; 0 counts as 1
    // Where lang, font and display_font were set: the context of their errors.
    ValueSources sources{};
};

// Where install_translation takes its parts table from.
struct PartsSource {
    struct Render {};  // rasterise the catalogue's overrides now
    struct Empty {};   // no art is replaced; the fonts are still installed
    struct Prebuilt {  // a table rebuild_translation made earlier
        text::TranslationTable table;
    };
    std::variant<Render, Empty, Prebuilt> value;
};

struct TranslationFonts {
    text::FontChain body;
    std::optional<text::FontChain> display;
};

// Only the exact code "ja" is the Japanese of the source game.
inline bool is_japanese(std::string_view lang) { return lang == "ja"; }

// Body: the files of `font` in order with the built-in chain behind them, or the built-in
// chain alone. Display: the files of `display_font` alone, or none.
std::expected<TranslationFonts, Error> load_translation_fonts(const TranslationSettings& settings);

// A body renderer of the built-in chain; the display renderer is left as it is.
std::expected<void, Error> install_fonts(sprites::SpriteBank& bank);

// The number of keys of the table installed (0 when none is). The first error ends the
// install and is returned; what was installed before it stays.
std::expected<std::size_t, Error> install_translation(const TranslationSettings& settings, const PeImage& image,
                                                      sprites::SpriteBank& bank, PartsSource source);

// The table install_translation would render, without changing the bank; none exactly for
// "ja" without overrides. Safe on a worker while the bank's owner only reads it.
std::expected<std::optional<text::TranslationTable>, Error> rebuild_translation(const TranslationSettings& settings,
                                                                                const PeImage& image,
                                                                                const sprites::SpriteBank& bank);

}  // namespace vantrel::locale
