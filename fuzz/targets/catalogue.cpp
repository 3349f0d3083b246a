// A text catalogue as a user's locale folder holds it: parsed, then its entries resolved
// against the descriptors of a synthetic executable on PC and on Dreamcast data.
#include <array>

#include "vantrel/english/locale/catalogue.hpp"
#include "vantrel/english/locale/sheet_descriptors.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    using namespace vantrel::locale;
    const auto catalogue = parse_catalogue(fuzz::text(fuzz::input(data, size)));
    if (!catalogue) {
        fuzz::check(!catalogue.error().short_form().empty());
        return 0;
    }
    for (const CatalogueEntry& e : catalogue->entries) fuzz::check(e.dreamcast || !e.parts.empty());
    static const std::array<SheetDescriptors, 2> descriptors = [] {
        SheetDescriptors pc, dc;
        for (const SheetRow& row : sheet_rows())
            pc.rects[row.sheet] = std::vector<SubRect>(*sheet_descriptor_count(row.sheet), SubRect{1, 2, 200, 0});
        dc = pc;
        dc.dreamcast = true;
        dc.rects.erase(0x544);
        dc.rects[0x564] = std::vector<SubRect>(28, SubRect{0, 0, 1, 1});
        return std::array<SheetDescriptors, 2>{pc, dc};
    }();
    for (const SheetDescriptors& d : descriptors) {
        if (const auto overrides = resolve_overrides(*catalogue, d))
            for (const auto& [key, parts] : overrides->parts) fuzz::check(!parts.empty());
        (void)catalogue->sprite_texts(d.dreamcast);
    }
    return 0;
}
