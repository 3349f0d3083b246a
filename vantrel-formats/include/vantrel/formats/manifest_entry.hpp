#pragma once
// One file of a release manifest: where it lies, how long it is and its digest. The game's
// manifest readers make these; the Dreamcast conversion takes the PC list as these.

#include <cstdint>
#include <string>

#include "vantrel/formats/sha256.hpp"

namespace vantrel {

struct ManifestEntry {
    std::string path;  // "/" between folders, relative to the manifest's root less the prefix
    std::uint64_t size = 0;
    Sha256Digest sha256{};
    bool operator==(const ManifestEntry&) const = default;
};

}  // namespace vantrel
