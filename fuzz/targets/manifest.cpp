// The release manifest reader: with no prefix and with the PC installation's.
#include "vantrel/import/manifest.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    const std::string_view text = fuzz::text(fuzz::input(data, size));
    for (const ManifestEntry& e : parse_manifest(text, "")) fuzz::check(e.path.size() <= size);
    (void)parse_manifest(text, kPcInstallPrefix);
    return 0;
}
