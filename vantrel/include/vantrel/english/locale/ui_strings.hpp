#pragma once
// The texts of the screens the system draws itself, by key: the chosen language's [ui] table,
// the English one behind it, and the key itself as the last resort. A missing or broken
// catalogue never stops a screen: it costs one warning line and the texts fall back.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::locale {

using UiMap = std::map<std::string, std::string, std::less<>>;

// The [ui] pairs of the language's catalogue (from the cache); on failure one line
// "warning: ui text {code}: {error and causes joined by ": "}" on standard error and an empty
// map.
UiMap load_catalogue_or_empty(std::string_view language, const std::optional<std::filesystem::path>& locale_dir);

class UiStrings {
public:
    UiStrings(std::string_view language, const std::optional<std::filesystem::path>& locale_dir);

    // The text of the key, borrowed from the maps, or the key itself when neither has it (so
    // the key must outlive the view).
    std::string_view get(std::string_view key) const;

    const UiMap& primary() const { return primary_; }
    const UiMap& fallback() const { return fallback_; }

private:
    UiMap primary_;
    UiMap fallback_;  // empty when the language is English
};

// The language of the first-start setup screen: the chosen `lang`, else the first of LC_ALL,
// LC_MESSAGES and LANG that is set and not empty ("ja" when it begins with "ja", else "en"),
// else "en". `env` looks a variable up (none when unset).
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::string setup_language(const std::optional<std::string>& chosen, const EnvLookup& env);
// The same with the process's environment.
std::string setup_language(const std::optional<std::string>& chosen);

}  // namespace vantrel::locale
