/*
 * Declares where program_manifests() gets its PC text, as a non-owning view.
 */
#pragma once

#include <string_view>

namespace vantrel::entry {

std::string_view shown_pc_manifest();

}  // namespace vantrel::entry
