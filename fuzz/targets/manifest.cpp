// The release manifest reader: with no prefix and with the PC installation's; and the display
// form of the paths a manifest lists, which maps back only from the text it writes.
#include "vantrel/base/files.hpp"
#include "vantrel/import/manifest.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    const std::string_view text = fuzz::text(fuzz::input(data, size));
    for (const ManifestEntry& e : parse_manifest(text, "")) fuzz::check(e.path.size() <= size);
    (void)parse_manifest(text, kPcInstallPrefix);
    if (const auto path = path_from_display_text(text)) fuzz::check(path_display_text(*path) == text);
    return 0;
}
