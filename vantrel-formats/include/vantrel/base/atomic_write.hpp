#pragma once
// The write that every file the programs keep or hand out goes through: the bytes go to
// `<target>.tmp`, are flushed to the disk, and the temporary file then replaces the target by a
// rename. A crash or a failure at any point leaves either the old file or the new one, never a
// part.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

#include "vantrel/base/error.hpp"

namespace vantrel {

// Creates the target's folder when missing. A failure is returned under the path it concerns
// (the folder, the temporary file, or the target for the rename); the target is untouched
// unless the rename happened.
std::expected<void, Error> write_atomically(const std::filesystem::path& target,
                                            std::span<const std::uint8_t> bytes);

// The temporary sibling: the target with ".tmp" appended to its whole name.
std::filesystem::path temporary_path(const std::filesystem::path& target);

}  // namespace vantrel
