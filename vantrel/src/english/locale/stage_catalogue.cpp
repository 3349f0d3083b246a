/*
 * Takes from a catalogue what a stage shows: landmark names, station plate names and caption
 * templates. Each lookup has one form that is given a CatalogueCache and one that uses the
 * process-wide cache; otherwise the two work alike. For "ja" they return an empty result before
 * any catalogue is loaded, and a failed load is passed on as the error.
 */
#include "vantrel/english/locale/stage_catalogue.hpp"

#include <algorithm>
#include <memory>

namespace vantrel::locale {

namespace {

// The position of a name is its index in CaptionTemplates::templates, so "pass" fills slot 4.
// Moving a name here moves its text to another slot.
constexpr std::array<std::string_view, caption_template_kinds> kKinds{
    "depart_clear", "depart_reduce", "depart_caution", "depart_restrict", "pass", "stop", "name"};

bool japanese(const CatalogueSource& source) { return source.lang == "ja"; }

using IdNames = std::map<std::uint16_t, std::string>;

IdNames to_map(const std::vector<std::pair<std::uint16_t, std::string>>& pairs) {
    IdNames out;
    for (const auto& [id, text] : pairs) out[id] = text;  // a later pair replaces an earlier one
    return out;
}


// The catalogue is held by value, so its shared pointer keeps it alive while the names are copied
// into the map.
std::expected<IdNames, Error> names_from(std::expected<std::shared_ptr<const Catalogue>, Error> catalogue,
                                         bool landmarks) {
    if (!catalogue) return std::unexpected(std::move(catalogue.error()));
    return to_map(landmarks ? (*catalogue)->landmarks : (*catalogue)->station_plates);
}

}  // namespace

// A catalogue without captions gives no templates at all, even if it has sprite texts or fonts.
std::optional<CaptionTemplates> caption_templates_of(const Catalogue& catalogue, bool dreamcast) {
    if (catalogue.captions.empty()) return std::nullopt;
    CaptionTemplates out;
    for (const auto& [kind, text] : catalogue.captions) {
        const auto it = std::find(kKinds.begin(), kKinds.end(), kind);
        // An unknown kind is skipped without an error, and a kind the catalogue lacks leaves its
        // slot as it was created.
        if (it != kKinds.end()) out.templates[static_cast<std::size_t>(it - kKinds.begin())] = text;
    }
    out.sprite_texts = catalogue.sprite_texts(dreamcast);
    out.sprite_parts = catalogue.sprite_parts(dreamcast);
    if (catalogue.staff_kanji) out.staff_kanji = *catalogue.staff_kanji;
    out.fonts = {catalogue.caption_font, catalogue.banner_font};
    return out;
}

std::expected<IdNames, Error> landmark_names(CatalogueCache& cache, const CatalogueSource& source) {
    if (japanese(source)) return IdNames{};
    return names_from(cache.get(source.lang, source.locale_dir), true);
}

std::expected<IdNames, Error> station_plate_names(CatalogueCache& cache, const CatalogueSource& source) {
    if (japanese(source)) return IdNames{};
    return names_from(cache.get(source.lang, source.locale_dir), false);
}

// The result has two layers: an error when the catalogue cannot be loaded, and a success holding
// an empty optional for "ja" or for a catalogue without captions. Callers have to check both.
std::expected<std::optional<CaptionTemplates>, Error> caption_templates(CatalogueCache& cache,
                                                                        const CatalogueSource& source,
                                                                        bool dreamcast) {
    if (japanese(source)) return std::optional<CaptionTemplates>{};
    auto catalogue = cache.get(source.lang, source.locale_dir);
    if (!catalogue) return std::unexpected(std::move(catalogue.error()));
    return caption_templates_of(**catalogue, dreamcast);
}

std::expected<IdNames, Error> landmark_names(const CatalogueSource& source) {
    if (japanese(source)) return IdNames{};
    return names_from(cached_catalogue(source.lang, source.locale_dir), true);
}

std::expected<IdNames, Error> station_plate_names(const CatalogueSource& source) {
    if (japanese(source)) return IdNames{};
    return names_from(cached_catalogue(source.lang, source.locale_dir), false);
}

std::expected<std::optional<CaptionTemplates>, Error> caption_templates(const CatalogueSource& source,
                                                                        bool dreamcast) {
    if (japanese(source)) return std::optional<CaptionTemplates>{};
    auto catalogue = cached_catalogue(source.lang, source.locale_dir);
    if (!catalogue) return std::unexpected(std::move(catalogue.error()));
    return caption_templates_of(**catalogue, dreamcast);
}

}  // namespace vantrel::locale
