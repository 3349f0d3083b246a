#pragma once
// The synthetic executable's attract tables: the attract script (zero-ended u32 handler
// addresses at 0x484EB0), the first four logo records (16 bytes each at 0x4579C0, 0x4579E0,
// 0x457A00 and 0x457A10, the value at offset 4), the 35 photographs (sprite, width, height as
// u16 at 0x4578AC) and the two posters (sprite, palette as u16 at 0x4578A0). The fifth logo
// value is the HUD's first mode size (offset 4 of 0x48C1E0) and the three fade palettes are
// the executable palettes of slots 4, 11 and 25, both written by their own writers.
// Synthetic values throughout.

#include <array>
#include <cstdint>
#include <vector>

#include "vantrel/testkit/synth_pe.hpp"

namespace vantrel::testkit {

namespace attract_synth_va {
inline constexpr std::uint32_t script = 0x484EB0;
inline constexpr std::array<std::uint32_t, 4> logo_records{0x4579C0, 0x4579E0, 0x457A00, 0x457A10};
inline constexpr std::uint32_t photos = 0x4578AC;
inline constexpr std::uint32_t posters = 0x4578A0;
}  // namespace attract_synth_va

struct SynthAttractPhoto {
    std::uint16_t sprite = 0, width = 0, height = 0;
};

struct SynthAttractTables {
    std::vector<std::uint32_t> script;  // written followed by 0
    std::array<std::uint32_t, 4> logo{};  // L0 … L3 as stored
    std::array<SynthAttractPhoto, 35> photos{};
    std::array<std::array<std::uint16_t, 2>, 2> posters{};

    // A script that names every handler once or more (and one address no handler has): logo,
    // photograph, title, poster, photograph, demo choice, demo, all-cleared check, demo 5, an
    // unknown address. L0 and L1 are stored wider than an i16 and negative, as the reader
    // narrows them.
    static SynthAttractTables sample();
    void write(BuiltPe& pe) const;
};

}  // namespace vantrel::testkit
