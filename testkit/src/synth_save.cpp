/*
 * Fills a save image with a byte pattern and spreads it over the executable in the pieces listed
 * by kSaveImagePieces.
 */
#include "vantrel/testkit/synth_save.hpp"

#include <span>

namespace vantrel::testkit {

SynthFactorySave SynthFactorySave::sample() {
    SynthFactorySave s;
    // The XOR with the index's high byte keeps 256-byte blocks from repeating; index 256 gives
    // 0x0A.
    for (std::size_t i = 0; i < s.image.size(); ++i)
        s.image[i] = static_cast<std::uint8_t>((i * 37 + 11) ^ (i >> 8));
    s.image[0] = 0x5A;
    s.image[1] = 0xA5;
    return s;
}

void SynthFactorySave::write_to(SynthExe& exe) const {
    for (const auto& p : kSaveImagePieces)
        exe.poke(p.va, std::span(image).subspan(p.image_offset, p.length));
    const std::array<std::uint8_t, 6> filler{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    // Written after the pieces, so the filler stands even where a piece covers it.
    exe.poke(kSaveImagePieces[0].va + 34, filler);
}

}  // namespace vantrel::testkit
