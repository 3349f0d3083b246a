#pragma once
// The factory save image in a synthetic executable: the three pieces that make up the 858-byte
// image, written at the game's addresses. They lie in .rdata clear of every other table the
// testkit writes (the signal sets end at 0x466CA8, the demo inputs start at 0x467B20).
// Synthetic throughout: no byte comes from the game.

#include <array>
#include <cstddef>
#include <cstdint>

#include "vantrel/testkit/synth_exe.hpp"

namespace vantrel::testkit {

struct SaveImagePiece {
    std::size_t image_offset;
    std::size_t length;
    std::uint32_t va;
};
inline constexpr std::array<SaveImagePiece, 3> kSaveImagePieces{{
    {0, 34, 0x467768},
    {34, 784, 0x467790},
    {818, 40, 0x467AA0},
}};
inline constexpr std::size_t kSynthSaveSize = 858;

struct SynthFactorySave {
    std::array<std::uint8_t, kSynthSaveSize> image{};

    // Every byte its own value and a header word that is not zero, so that a piece read from
    // the wrong address or placed at the wrong offset shows.
    static SynthFactorySave sample();

    // Pokes the three pieces into `exe`, and 0xEE into the six bytes between the first two
    // pieces, which the image does not hold.
    void write_to(SynthExe& exe) const;
};

}  // namespace vantrel::testkit
