// Stand-ins until the LZ decoder is written: stored part blocks unpack, LZ-packed ones are
// refused as unsupported.

#include "vantrel/formats/part_block.hpp"

namespace vantrel {

std::expected<LzOutput, FormatError> unpack_lz(std::span<const std::uint8_t>, std::size_t,
                                               std::size_t) {
    return std::unexpected(FormatError::invalid("LZ stream", "not yet supported"));
}

std::expected<std::vector<std::uint8_t>, FormatError> unpack_lz_pass(
    std::span<const std::uint8_t>) {
    return std::unexpected(FormatError::invalid("LZ pass", "not yet supported"));
}

}  // namespace vantrel
