/*
 * Builds an AttractArt out of a PE image by reading a zero-ended script of 32-bit words, the
 * palettes of the title fades, one word from each logo record, and the photo and poster tables of
 * 16-bit fields. load fills a local object and returns at the first failure, so the caller gets
 * either complete art or an Error that carries the label of the table concerned. The script is
 * checked before the other tables are read, so an image with a different script is turned down
 * early.
 */
#include <fmt/format.h>

#include "vantrel/formats/cg_art.hpp"
#include "vantrel/front/attract.hpp"

namespace vantrel::front {
namespace {

Error labelled(FormatError e, const char* label) { return Error(std::move(e)).context(label); }

std::string script_form(const std::vector<std::uint32_t>& script) {
    std::string out = "[";
    for (std::size_t i = 0; i < script.size(); ++i) out += fmt::format("{}{:#x}", i == 0 ? "" : ", ", script[i]);
    return out + "]";
}

// Low byte first: bytes 34 12 (hex) give 0x1234. The span does no bounds check, so at + 1 must lie
// inside it.
std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

}  // namespace

std::expected<AttractArt, Error> AttractArt::load(const PeImage& image) {
    AttractArt art;
    // Zero-ended; a script that runs off its section fails on the read past it.
    for (std::uint32_t va = attract_va::script;; va += 4) {
        auto word = image.u32_at_va(va);
        if (!word) return std::unexpected(labelled(std::move(word.error()), kAttractTableLabel));
        if (*word == 0) break;
        art.script.push_back(*word);
        // Gives up before va += 4 could wrap round to address 0 and carry on reading from there.
        if (va > UINT32_MAX - 8) return std::unexpected(Error(fmt::format("{}: no end", kAttractTableLabel)));
    }
    // The size test comes first because script[2] exists only from three words up; the error lists
    // the words found, as in [0x1, 0x2].
    if (art.script.size() < 3 || art.script[2] != attract_handler::title)
        return std::unexpected(Error(fmt::format("{}: {}", kAttractTableLabel, script_form(art.script))));

    for (std::size_t i = 0; i < kTitleFades.size(); ++i) {
        const FadeSource& src = kTitleFades[i];
        auto r = image.table_at_va(src.va, 1024, kAttractPhotosLabel);
        if (!r) return std::unexpected(labelled(std::move(r.error()), kAttractPhotosLabel));
        auto colours = read_palette(r->data());
        if (!colours) return std::unexpected(labelled(std::move(colours.error()), kAttractPhotosLabel));
        art.fades[i] = {*colours, src.frames, src.frames, src.slot};
    }
    for (std::size_t i = 0; i < attract_va::logo_records.size(); ++i) {
        auto r = image.table_at_va(attract_va::logo_records[i], 16, kLogoTablesLabel);
        if (!r) return std::unexpected(labelled(std::move(r.error()), kLogoTablesLabel));
        auto v = r->u32_at(4);
        if (!v) return std::unexpected(labelled(std::move(v.error()), kLogoTablesLabel));
        art.logo[i] = *v;
    }
    auto photos = image.table_at_va(attract_va::photos, 6 * kAttractPhotos, kAttractPhotosLabel);
    if (!photos) return std::unexpected(labelled(std::move(photos.error()), kAttractPhotosLabel));
    // The readers hold exactly the tables' bytes, so the fields are read off their spans.
    const auto p = photos->data();
    for (std::size_t i = 0; i < kAttractPhotos; ++i)
        art.photos[i] = {le16(p, 6 * i), le16(p, 6 * i + 2), le16(p, 6 * i + 4)};
    auto posters = image.table_at_va(attract_va::posters, 8, kAttractPostersLabel);
    if (!posters) return std::unexpected(labelled(std::move(posters.error()), kAttractPostersLabel));
    // A poster takes four bytes, so the second one's fields sit at offsets 4 and 6 of the eight.
    for (std::size_t i = 0; i < 2; ++i) art.posters[i] = {le16(posters->data(), 4 * i), le16(posters->data(), 4 * i + 2)};
    return art;
}

}  // namespace vantrel::front
