/*
 * Supplies the import manifests as an `ImportManifests` initialised from empty braces.
 */
#include "vantrel/app/main/program_manifests.hpp"

namespace vantrel::entry {

ImportManifests program_manifests() { return {}; }

}  // namespace vantrel::entry
