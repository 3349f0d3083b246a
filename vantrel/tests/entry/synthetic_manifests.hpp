/*
 * Declares the PC text source for program_manifests(), returned as a non-owning view.
 */
#pragma once

#include <string_view>

namespace vantrel::entry {

std::string_view synthetic_pc_manifest();

}  // namespace vantrel::entry
