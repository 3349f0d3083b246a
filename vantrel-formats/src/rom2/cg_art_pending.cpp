// Stand-ins until the cg.rom reader is written: the tile table and the tile decoder refuse
// every input, so the tile walk of the Dreamcast conversion reports them unsupported.

#include <algorithm>

#include <fmt/format.h>

#include "vantrel/formats/cg_art.hpp"

namespace vantrel {

std::expected<CgArt, FormatError> CgArt::parse(std::span<const std::uint8_t>) {
    return std::unexpected(FormatError::invalid("cg.rom", "not yet supported"));
}

std::expected<CgTile, FormatError> CgArt::tile(std::size_t index) const {
    if (index >= offsets.size())
        return std::unexpected(FormatError::invalid("cg.rom", fmt::format("no tile {}", index)));
    // Parsed offsets lie inside the file; a hand-built art is kept inside it too.
    return decode_cg_tile(data.subspan(std::min(offsets[index], data.size())));
}

std::expected<CgTile, FormatError> decode_cg_tile(std::span<const std::uint8_t>) {
    return std::unexpected(FormatError::invalid("cg tile", "not yet supported"));
}

}  // namespace vantrel
