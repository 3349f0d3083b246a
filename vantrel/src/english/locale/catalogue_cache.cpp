/*
 * Finds the text catalogue for a language, parses it and keeps the result for later calls.
 * load_catalogue prefers a "<language>.toml" in the locale directory and otherwise takes the text
 * built into the program, which exists for "en" and "ja". CatalogueCache::get stamps the file
 * before it loads, so a changed file is parsed again while an unchanged one is shared.
 * cached_catalogue does this through one cache for the whole process.
 */
#include "vantrel/english/locale/catalogue_cache.hpp"

#include <system_error>

#include <fmt/format.h>

#include "vantrel/base/files.hpp"
#include "vantrel/embedded/catalogue_en.hpp"
#include "vantrel/embedded/catalogue_ja.hpp"
#include "vantrel/formats/text_decode.hpp"

namespace vantrel::locale {

namespace fs = std::filesystem;

namespace {

fs::path catalogue_path(const fs::path& dir, std::string_view language) {
    return dir / path_from_text(std::string(language) + ".toml");
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The whole file as text; a file that is not UTF-8 fails as a read does.
std::expected<std::string, Error> read_utf8(const fs::path& path) {
    auto bytes = read_whole_file(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (decode_utf8(*bytes).had_errors) return std::unexpected(Error("stream did not contain valid UTF-8"));
    return std::string(bytes->begin(), bytes->end());
}

}  // namespace

std::optional<std::string_view> builtin_catalogue(std::string_view language) {
    if (language == "en") return as_text(embedded::catalogue_en());
    if (language == "ja") return as_text(embedded::catalogue_ja());
    return std::nullopt;
}

// The fallback is for a file that is absent or not a regular file. One that is there but
// unreadable, not UTF-8 or malformed is an error, so the user hears of it instead of silently
// getting the built-in text.
std::expected<Catalogue, Error> load_catalogue(std::string_view language, const std::optional<fs::path>& locale_dir) {
    std::string file_text;
    std::string_view text;
    bool from_file = false;
    if (locale_dir) {
        const fs::path path = catalogue_path(*locale_dir, language);
        std::error_code ec;
        if (fs::is_regular_file(path, ec)) {
            auto read = read_utf8(path);
            if (!read) return std::unexpected(std::move(read.error()).context(fmt::format("reading {}", path_text(path))));
            // text only views these bytes, so file_text has to live until the parse is done.
            file_text = std::move(*read);
            text = file_text;
            from_file = true;
        }
    }
    if (!from_file) {
        const auto builtin = builtin_catalogue(language);
        if (!builtin) return std::unexpected(Error(fmt::format("no catalogue for language \"{}\"", language)));
        text = *builtin;
    }
    auto catalogue = parse_catalogue(text);
    if (!catalogue) return std::unexpected(std::move(catalogue.error()).context(fmt::format("catalogue {}", language)));
    // Catches a file saved under the wrong name: a "fr.toml" that says language "en" is refused.
    if (catalogue->language != language)
        return std::unexpected(
            Error(fmt::format("catalogue for \"{}\" says language \"{}\"", language, catalogue->language)));
    return std::move(*catalogue);
}

// An empty stamp stands for the built-in text, and also for a file whose size or time cannot be
// read. It makes the same regular-file test as load_catalogue.
std::optional<CatalogueCache::Stamp> CatalogueCache::stamp_of(std::string_view language,
                                                              const std::optional<fs::path>& locale_dir) {
    if (!locale_dir) return std::nullopt;
    fs::path path = catalogue_path(*locale_dir, language);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    const auto length = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    const auto modified = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return Stamp{std::move(path), length, modified};
}

std::expected<std::shared_ptr<const Catalogue>, Error> CatalogueCache::get(std::string_view language,
                                                                           const std::optional<fs::path>& locale_dir) {
    // Taken before the load on purpose. If the file changes in between, the new text is kept under
    // the old stamp, and the next call sees a different stamp and loads again.
    const auto stamp = stamp_of(language, locale_dir);
    {
        std::lock_guard lock(mutex_);
        for (const Entry& e : entries_)
            if (e.language == language && e.stamp == stamp) return e.catalogue;
    }
    // The lock is not held while loading, so a slow parse does not block other languages. Two
    // threads that miss together may both load and both add an entry; later calls return the
    // first.
    auto loaded = loader_(language, locale_dir);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    auto shared = std::make_shared<const Catalogue>(std::move(*loaded));
    std::lock_guard lock(mutex_);
    // A failed load adds nothing and is tried again next time. An edited file adds an entry beside
    // the old one, and size() counts both.
    entries_.push_back({std::string(language), stamp, shared});
    return shared;
}

std::size_t CatalogueCache::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::expected<std::shared_ptr<const Catalogue>, Error> cached_catalogue(std::string_view language,
                                                                        const std::optional<fs::path>& locale_dir) {
    // Never destroyed: a detached stage job may still fill it while the program ends.
    static CatalogueCache& cache = *new CatalogueCache;
    return cache.get(language, locale_dir);
}

}  // namespace vantrel::locale
