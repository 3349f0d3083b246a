/*
 * Supplies the interface strings of one language by key, and picks the language for the setup. A
 * catalogue that cannot be loaded costs a warning and leaves an empty map, so lookups fall through
 * to English and finally to the key itself.
 */
#include "vantrel/english/locale/ui_strings.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "vantrel/english/locale/catalogue_cache.hpp"

namespace vantrel::locale {

UiMap load_catalogue_or_empty(std::string_view language, const std::optional<std::filesystem::path>& locale_dir) {
    auto catalogue = cached_catalogue(language, locale_dir);
    if (!catalogue) {
        // One write, so that lines of two threads never interleave.
        const std::string line = fmt::format("warning: ui text {}: {}\n", language, catalogue.error().short_form());
        std::fputs(line.c_str(), stderr);
        return {};
    }
    UiMap out;
    for (const auto& [key, text] : (*catalogue)->ui) out.emplace(key, text);
    return out;
}

UiStrings::UiStrings(std::string_view language, const std::optional<std::filesystem::path>& locale_dir)
    : primary_(load_catalogue_or_empty(language, locale_dir)) {
    // For "en" the fallback stays empty: the same load again would add no text and could repeat
    // the warning.
    if (language != "en") fallback_ = load_catalogue_or_empty("en", locale_dir);
}

// The view points into one of the maps or, for an unknown key, into the caller's own characters,
// so it must outlive neither.
std::string_view UiStrings::get(std::string_view key) const {
    if (const auto it = primary_.find(key); it != primary_.end()) return it->second;
    if (const auto it = fallback_.find(key); it != fallback_.end()) return it->second;
    return key;
}

std::string setup_language(const std::optional<std::string>& chosen, const EnvLookup& env) {
    if (chosen) return *chosen;
    // The first variable that is not empty decides, even for a third language: LC_ALL=de_DE with
    // LANG=ja_JP gives "en".
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const auto value = env(name);
        if (value && !value->empty()) return value->starts_with("ja") ? "ja" : "en";
    }
    return "en";
}

std::string setup_language(const std::optional<std::string>& chosen) {
    return setup_language(chosen, [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (!v) return std::nullopt;
        return std::string(v);
    });
}

}  // namespace vantrel::locale
