/*
 * Builds the translated sprite parts and the fonts for a language and puts them into a sprite
 * bank. resolve joins the catalogue with the sheet descriptors of the image,
 * load_translation_fonts makes the font chains, and render turns both into a table.
 * install_translation stores the table and fonts in the bank, while rebuild_translation only reads
 * the bank and hands the table back.
 */
#include "vantrel/english/locale/translation.hpp"

#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vantrel/english/locale/font_paths.hpp"
#include "vantrel/english/locale/fonts.hpp"
#include "vantrel/english/locale/sheet_descriptors.hpp"
#include "vantrel/text/catalogue_parts.hpp"
#include "vantrel/text/renderer.hpp"

namespace vantrel::locale {
namespace {

// The setting may name several fonts in one value, so the path is turned back into UTF-8 text and
// split. utf8 is a named local because the view passed on points into it.
std::expected<text::FontChain, Error> load_list(const std::filesystem::path& list) {
    const std::u8string utf8 = list.u8string();
    const auto paths = split_font_paths(std::string_view(reinterpret_cast<const char*>(utf8.data()), utf8.size()));
    auto chain = text::load_fonts(paths);
    if (!chain) return std::unexpected(Error(text::to_string(chain.error())));
    return std::move(*chain);
}

// The chain is copied into shared ownership, so the caller's own chain may go away while the bank
// keeps the renderer.
sprites::Renderer renderer_of(const text::FontChain& chain) {
    return std::make_shared<const text::TextRenderer>(std::make_shared<const text::FontChain>(chain));
}

// A rectangle byte of 127 stays 127, while 200 becomes -56 and so counts as reaching to the end.
std::vector<text::CatalogueOverride> overrides_of(const TranslationOverrides& resolved) {
    std::vector<text::CatalogueOverride> out;
    out.reserve(resolved.parts.size());
    for (const auto& [key, parts] : resolved.parts)
        // The rectangle's bytes are read as signed: 0 or less reaches to the end of the art.
        out.push_back({key.tbl, static_cast<std::int8_t>(key.rect.col), static_cast<std::int8_t>(key.rect.row),
                       static_cast<std::int8_t>(key.rect.w), static_cast<std::int8_t>(key.rect.h), parts});
    return out;
}

// A glyph a font was refused (its bitmap past what any text can use) leaves a gap in the text;
// the log says which font, once per process for each refusal however often the parts are
// rendered again.
void log_refused_glyphs(const TranslationFonts& fonts) {
    static std::mutex mutex;
    static std::set<std::string> said;
    // Gathered before the lock is taken, which then covers only the shared set and the printing.
    std::vector<std::string> lines = fonts.body.refused_glyphs();
    if (fonts.display)
        for (std::string& line : fonts.display->refused_glyphs()) lines.push_back(std::move(line));
    const std::lock_guard lock(mutex);
    for (const std::string& line : lines)
        if (said.insert(line).second) fmt::print(stderr, "warning: {}\n", line);
}

text::TranslationTable render(const sprites::SpriteBank& bank, const TranslationOverrides& resolved,
                              const TranslationFonts& fonts, std::uint64_t multiple) {
    const auto overrides = overrides_of(resolved);
    const text::CatalogueFonts catalogue_fonts(fonts.body, fonts.display ? &*fonts.display : nullptr);
    text::TranslationTable table = text::render_catalogue_parts_for_locale(bank, overrides, catalogue_fonts, multiple);
    log_refused_glyphs(fonts);
    return table;
}

// An error of a value the user set says where it was set ("font from VANTREL_FONT: ..."), so
// that the user knows what to edit; a default's error stands alone.
Error from_source(Error e, std::string_view key, const std::string& source) {
    if (source.empty()) return e;
    return std::move(e).context(fmt::format("{} from {}", key, source));
}

// Only a catalogue failure is marked with the source of the lang setting. A descriptor failure
// concerns the image, and no setting would mend it.
std::expected<TranslationOverrides, Error> resolve(const TranslationSettings& settings, const PeImage& image) {
    auto descriptors = read_sheet_descriptors(image);
    if (!descriptors) return std::unexpected(std::move(descriptors.error()));
    auto overrides = resolve_overrides(settings.lang, settings.locale_dir, *descriptors);
    if (!overrides) return std::unexpected(from_source(std::move(overrides.error()), "lang", settings.sources.lang));
    return overrides;
}

}  // namespace

std::expected<TranslationFonts, Error> load_translation_fonts(const TranslationSettings& settings) {
    // Its error is looked at only after the user's font has loaded, so a bad user font is the one
    // reported when both fail.
    auto builtin = fonts();
    std::optional<text::FontChain> body;
    if (settings.font) {
        auto user = load_list(*settings.font);
        if (!user) return std::unexpected(from_source(std::move(user.error()), "font", settings.sources.font));
        if (!builtin) return std::unexpected(std::move(builtin.error()));
        // The user's fonts are joined with the built-in chain and do not replace it, so the
        // built-in fonts must load in either case.
        body = text::chain_fonts(*user, *builtin);
    } else {
        if (!builtin) return std::unexpected(std::move(builtin.error()));
        body = std::move(*builtin);
    }
    // There is no built-in default here: without the setting this stays empty, and
    // install_translation then gives the bank a null display font.
    std::optional<text::FontChain> display;
    if (settings.display_font) {
        auto chain = load_list(*settings.display_font);
        if (!chain)
            return std::unexpected(
                from_source(std::move(chain.error()), "display_font", settings.sources.display_font));
        display = std::move(*chain);
    }
    return TranslationFonts{std::move(*body), std::move(display)};
}

// Sets the body font alone; the bank's display font and translation stay as they are.
std::expected<void, Error> install_fonts(sprites::SpriteBank& bank) {
    auto builtin = fonts();
    if (!builtin) return std::unexpected(std::move(builtin.error()));
    bank.set_body_font(renderer_of(*builtin));
    return {};
}

// Returns the number of keys in the installed table, 0 when there is nothing to install. A
// prebuilt table saves only the rendering: the catalogue and fonts are still loaded, and an error
// in them still fails the call.
std::expected<std::size_t, Error> install_translation(const TranslationSettings& settings, const PeImage& image,
                                                      sprites::SpriteBank& bank, PartsSource source) {
    // Comes before the first change to the bank, so a bad catalogue or image leaves the bank as it
    // was.
    auto resolved = resolve(settings, image);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    bool install_renderers = true;
    if (is_japanese(settings.lang)) {
        // The Dreamcast release draws some text with a font of its own; the PC data has none.
        if (image.is_dreamcast()) {
            if (auto done = install_fonts(bank); !done) return std::unexpected(std::move(done.error()));
        } else {
            bank.set_body_font(nullptr);
        }
        bank.set_display_font(nullptr);
        if (resolved->parts.empty()) {
            // Clears a table that an earlier language may have left in the bank.
            bank.set_translation(std::nullopt);
            return 0;
        }
        // The Japanese catalogue only names cells this game adds; its fonts stay the game's.
        install_renderers = false;
    }
    auto fonts = load_translation_fonts(settings);
    if (!fonts) return std::unexpected(std::move(fonts.error()));
    text::TranslationTable table;
    if (std::holds_alternative<PartsSource::Render>(source.value))
        table = render(bank, *resolved, *fonts, settings.multiple);
    else if (auto* prebuilt = std::get_if<PartsSource::Prebuilt>(&source.value))
        table = std::move(prebuilt->table);
    // The count and the multiple are read before the table is moved away. The multiple is the
    // table's own and not the setting's, so the bank gets the value that belongs to a prebuilt
    // table.
    const std::size_t keys = table.parts.size();
    const std::uint64_t multiple = table.multiple;
    bank.set_translation(sprites::BankTranslation{std::move(table), multiple});
    // Skipped for Japanese, where the fonts were already set above and those loaded here serve
    // only to render the parts.
    if (install_renderers) {
        bank.set_body_font(renderer_of(fonts->body));
        bank.set_display_font(fonts->display ? renderer_of(*fonts->display) : nullptr);
    }
    return keys;
}

// The table has the form that install_translation accepts as PartsSource::Prebuilt. An empty
// optional is a success and means Japanese with no parts, the case in which install_translation
// clears the translation.
std::expected<std::optional<text::TranslationTable>, Error> rebuild_translation(const TranslationSettings& settings,
                                                                                const PeImage& image,
                                                                                const sprites::SpriteBank& bank) {
    auto resolved = resolve(settings, image);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    if (is_japanese(settings.lang) && resolved->parts.empty()) return std::nullopt;
    auto fonts = load_translation_fonts(settings);
    if (!fonts) return std::unexpected(std::move(fonts.error()));
    return render(bank, *resolved, *fonts, settings.multiple);
}

}  // namespace vantrel::locale
