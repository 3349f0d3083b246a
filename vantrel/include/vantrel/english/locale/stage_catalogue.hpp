#pragma once
// What a stage's English layers read of the catalogue: the landmark and station-plate names and
// the caption data of one run. Each reader takes the shared catalogue of the language from the
// cache and returns its error unchanged; Japanese has no English layers and reads nothing.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/english/locale/catalogue.hpp"
#include "vantrel/english/locale/catalogue_cache.hpp"

namespace vantrel::locale {

inline constexpr std::size_t caption_template_kinds = 7;

// The [caption] data of one language for one run.
struct CaptionTemplates {
    std::string staff_kanji = "{kanji}";
    // In kind order: the four departure aspects, pass, stop, the bare name.
    std::array<std::optional<std::string>, caption_template_kinds> templates;
    std::map<std::uint16_t, std::string> sprite_texts;
    std::map<std::uint16_t, std::vector<EntryPart>> sprite_parts;
    std::array<FontChoice, 2> fonts{FontChoice::Body, FontChoice::Body};  // caption font, banner font
};

// Where the catalogue of a run comes from: its language and the extra catalogue folder.
struct CatalogueSource {
    std::string_view lang;
    const std::optional<std::filesystem::path>& locale_dir;
};

std::expected<std::map<std::uint16_t, std::string>, Error> landmark_names(const CatalogueSource& source);
std::expected<std::map<std::uint16_t, std::string>, Error> station_plate_names(const CatalogueSource& source);
// None when the catalogue holds no caption template (fonts and staff_kanji alone do not count).
std::expected<std::optional<CaptionTemplates>, Error> caption_templates(const CatalogueSource& source,
                                                                        bool dreamcast);

// The same over a cache of the caller's.
std::expected<std::map<std::uint16_t, std::string>, Error> landmark_names(CatalogueCache& cache,
                                                                          const CatalogueSource& source);
std::expected<std::map<std::uint16_t, std::string>, Error> station_plate_names(CatalogueCache& cache,
                                                                               const CatalogueSource& source);
std::expected<std::optional<CaptionTemplates>, Error> caption_templates(CatalogueCache& cache,
                                                                        const CatalogueSource& source,
                                                                        bool dreamcast);

// The caption data of a parsed catalogue (the reader above without the cache).
std::optional<CaptionTemplates> caption_templates_of(const Catalogue& catalogue, bool dreamcast);

}  // namespace vantrel::locale
