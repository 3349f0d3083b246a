#pragma once
// Finding and loading the catalogue of a language: the file <code>.toml of the locale folder,
// else the built-in English or Japanese; and the process-wide cache every screen, the stage
// run, captions, plates, landmarks and subtitles take their catalogue from.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/english/locale/catalogue.hpp"

namespace vantrel::locale {

// The built-in catalogue text of "en" or "ja" (exactly those codes), none for any other.
std::optional<std::string_view> builtin_catalogue(std::string_view language);

// Reads folder/<language>.toml when it is a regular file, else takes the built-in text; parses
// it and checks that it declares the language asked for. No cache.
std::expected<Catalogue, Error> load_catalogue(std::string_view language,
                                               const std::optional<std::filesystem::path>& locale_dir);

// An append-only list of loaded catalogues, keyed by language and the stamp of the file they
// came from (none for a built-in). An edited file (new length or modified time) is loaded
// again and gets a new entry; older instances stay with whoever holds them. The mutex guards
// the list alone: it is never held while a file is read or parsed, so two threads that miss at
// once both load and both append, and later lookups find the first.
class CatalogueCache {
public:
    using Loader = std::function<std::expected<Catalogue, Error>(std::string_view language,
                                                                 const std::optional<std::filesystem::path>&)>;

    explicit CatalogueCache(Loader loader = load_catalogue) : loader_(std::move(loader)) {}

    std::expected<std::shared_ptr<const Catalogue>, Error> get(std::string_view language,
                                                               const std::optional<std::filesystem::path>& locale_dir);
    std::size_t size() const;

private:
    struct Stamp {
        std::filesystem::path path;
        std::uintmax_t length = 0;
        std::filesystem::file_time_type modified;
        bool operator==(const Stamp&) const = default;
    };
    struct Entry {
        std::string language;
        std::optional<Stamp> stamp;
        std::shared_ptr<const Catalogue> catalogue;
    };
    static std::optional<Stamp> stamp_of(std::string_view language,
                                         const std::optional<std::filesystem::path>& locale_dir);

    Loader loader_;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

// The process's cache (load_catalogue behind it), never emptied.
std::expected<std::shared_ptr<const Catalogue>, Error> cached_catalogue(
    std::string_view language, const std::optional<std::filesystem::path>& locale_dir);

}  // namespace vantrel::locale
