#include "vantrel/formats/cg_art.hpp"

namespace vantrel {

// The Dreamcast sprite conversion rebuilds cg.rom from these in index order.
std::expected<std::vector<CgTile>, FormatError> CgArt::tiles() const {
    std::vector<CgTile> out;
    out.reserve(offsets.size());
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        auto t = tile(i);
        if (!t) return std::unexpected(std::move(t.error()));
        out.push_back(*t);
    }
    return out;
}

}  // namespace vantrel
