// The test programs' manifests: the PC manifest the program embeds (the synthetic PC release's,
// or the shown game's release's), and no Dreamcast one.

#include "synthetic_manifests.hpp"
#include "vantrel/app/main/program_manifests.hpp"

namespace vantrel::entry {

ImportManifests program_manifests() {
    ImportManifests m;
    m.pc = synthetic_pc_manifest();
    m.dreamcast = {};
    return m;
}

}  // namespace vantrel::entry
