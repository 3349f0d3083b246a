#pragma once
// The release manifests the program's import verifies against: the built-in ones, or in the
// test build of the program the synthetic releases'.

#include "vantrel/import/import.hpp"

namespace vantrel::entry {

ImportManifests program_manifests();

}  // namespace vantrel::entry
