#pragma once
// Indexed pictures laid out as art entries: a cg.rom of their tiles and one tbl entry per
// picture, for tests that need pictures of their own in a sprite bank.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vantrel/formats/tbl_rom.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace vantrel::testkit {

struct PictureRef {
    std::span<const std::uint8_t> pixels;  // row-major, width × height
    std::size_t width = 0, height = 0;
};

// Tile 0 is the empty tile; every picture is cut into 16 × 16 tiles (padded with index 0 to
// whole tiles) that entry k of `entries` lays out for picture k. All-zero tiles use tile 0.
struct ArtBank {
    Bytes cg_rom;
    std::vector<ArtEntry> entries;
};
ArtBank art_bank_of(std::span<const PictureRef> pictures);

}  // namespace vantrel::testkit
