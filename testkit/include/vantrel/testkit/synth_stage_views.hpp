#pragma once
// The synthetic executable's stage intro and weather tables: the intro record of every stage,
// the chase model rows and models (the latter as table-building code, or as the words of a
// Dreamcast image), and the weather table with its three constants. The intro's last word per
// stage (0x459E88) is the sound tables' horn id, written with them. Synthetic values chosen
// so that every field differs from its neighbours.

#include <array>
#include <cstdint>

#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/synth_pe.hpp"

namespace vantrel::testkit {

struct SynthIntroTables {
    std::array<std::array<std::int32_t, 9>, 20> records{};  // nine words a stage at 0x458C80
    std::array<std::int32_t, 20> chase_rows{};              // at 0x4596E0
    std::array<std::uint32_t, 20> chase_models{};           // built by the code at 0x408F40
    std::int32_t shared_a = 0;                              // at 0x458C60 + 4
    std::int32_t shared_b = 0;                              // at 0x458C70 + 4

    static SynthIntroTables sample();
    void write(BuiltPe& pe, bool dreamcast_words) const;
};

struct SynthWeatherTable {
    Bytes table;  // the 156 bytes at 0x47C31C
    double c0 = 0, c1 = 0, c2 = 0;

    static SynthWeatherTable sample();
    void write(BuiltPe& pe) const;
};

}  // namespace vantrel::testkit
