// The test build's manifests: the shown synthetic game's PC release's, and no Dreamcast one.

#include "shown_manifests.hpp"
#include "vantrel/app/main/program_manifests.hpp"

namespace vantrel::entry {

ImportManifests program_manifests() {
    ImportManifests m;
    m.pc = shown_pc_manifest();
    m.dreamcast = {};
    return m;
}

}  // namespace vantrel::entry
