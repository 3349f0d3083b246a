#pragma once
// The cells of the source game's string sheets, read from the descriptor tables of its
// executable, and the catalogue's sprite entries resolved against them into the overrides that
// the translation install rasterises.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/english/locale/catalogue.hpp"

namespace vantrel::locale {

struct SheetDescriptors {
    // Sheet art id → its cells in descriptor order; a sheet whose table was not accepted has
    // no key.
    std::map<std::uint16_t, std::vector<SubRect>> rects;
    bool dreamcast = false;  // the image was built from the Dreamcast release
};

// One descriptor table of a sheet in the PC executable.
struct DescriptorTable {
    std::uint32_t va = 0;
    std::uint32_t count = 0;
};
struct SheetRow {
    std::uint16_t sheet = 0;
    std::vector<DescriptorTable> tables;
};
// The sheets and their tables, in the order they are read.
const std::vector<SheetRow>& sheet_rows();

// A sheet of the Dreamcast data that takes the place of a PC sheet at the same address, with
// a descriptor limit of its own.
struct DreamcastSheet {
    std::uint16_t sheet = 0;
    std::uint16_t pc_sheet = 0;
    std::uint32_t limit = 0;
};
const std::vector<DreamcastSheet>& dreamcast_sheets();

std::expected<SheetDescriptors, Error> read_sheet_descriptors(const PeImage& image);

struct ResolvedEntry {
    const CatalogueEntry* entry = nullptr;  // into the catalogue given
    std::uint16_t tbl = 0;
    SubRect rect;
};

// The entries that apply to this executable, in catalogue order: on Dreamcast data the
// Dreamcast entries first (a `false` entry keeps the art and still blocks the PC entry of its
// key), then the PC entries whose key no Dreamcast entry took; on PC data the PC entries alone.
std::expected<std::vector<ResolvedEntry>, Error> collect_tbl_overrides(const Catalogue& catalogue,
                                                                       const SheetDescriptors& descriptors);

struct TranslationOverrides {
    std::string language;
    std::map<TblKey, std::vector<EntryPart>> parts;  // copies of the entries' parts
};

// The catalogue of the language (from the cache) resolved into one map; two entries for one
// key fail.
std::expected<TranslationOverrides, Error> resolve_overrides(std::string_view language,
                                                             const std::optional<std::filesystem::path>& locale_dir,
                                                             const SheetDescriptors& descriptors);
// The same over a catalogue at hand.
std::expected<TranslationOverrides, Error> resolve_overrides(const Catalogue& catalogue,
                                                             const SheetDescriptors& descriptors);

}  // namespace vantrel::locale
